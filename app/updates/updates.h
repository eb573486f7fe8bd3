// The update manager: the ready slot (a downloaded, verified release waiting for the user to
// install it) and the check lock, with the operations the commands and the update worker call.
//
// Threads: every function here may be called from any thread. `check_for_update` holds the check
// lock for its whole run, so checks run one after another; the slot's own mutex is held only to
// copy, move or replace its content, never across a download, so `current_update_status` answers
// at once and `install_update` may run during a check. The ready release lives only in memory.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/updates/manifest.h"
#include "app/updates/updater.h"
#include "core/util/error.h"

namespace cairn::commands {
class EventSink;
}

namespace cairn::updates {

inline constexpr const char* kUpdateReadyEvent = "update-ready";
inline constexpr const char* kNoUpdateReady = "no update is ready";

struct ReadyUpdate {
  Release release;
  std::string bytes;  // the verified package
};

struct UpdateStatus {
  std::string current;
  std::optional<std::string> ready;
  std::string location;  // "ok", "translocated" or "disk_image"
};

// {"current":…,"ready":…,"location":…}, compact, in that order.
std::string update_status_json(const UpdateStatus& status);

// Where an executable at `path` lies: "translocated" for a path holding "/AppTranslocation/",
// "disk_image" for one starting with "/Volumes/", else "ok" (always on this platform in practice).
std::string_view location_of(std::string_view path);

class Updates {
 public:
  using BuildUpdater = std::function<Result<std::unique_ptr<Updater>>()>;
  // Starts the installed program and ends this process; returns only when that failed (or in
  // tests, which pass a restart that records and returns).
  using Restart = std::function<Status()>;

  // `build` empty means updates are not configured in this build. `executable` is this program's
  // path (empty when unknown), for the status's location.
  Updates(std::string current_version, std::filesystem::path executable, BuildUpdater build,
          Restart restart);
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  bool configured() const { return static_cast<bool>(build_); }

 private:
  friend Result<UpdateStatus> check_for_update(Updates&, commands::EventSink*);
  friend UpdateStatus current_update_status(const Updates&);
  friend Status install_update(Updates&);

  std::string current_version_;
  std::filesystem::path executable_;
  BuildUpdater build_;
  Restart restart_;
  std::mutex check_lock_;
  mutable std::mutex slot_mutex_;
  std::optional<ReadyUpdate> slot_;
};

// Checks for a newer release and, when one is found that is not already ready, downloads and
// verifies it, stores it and sends "update-ready" with the status. `events` may be null.
Result<UpdateStatus> check_for_update(Updates& updates, commands::EventSink* events);

// Never fails.
UpdateStatus current_update_status(const Updates& updates);

// Installs the ready release and restarts; returns only with an error (or after a test restart).
// A failed install puts the release back, replacing anything a check stored meanwhile.
Status install_update(Updates& updates);

// The update worker's body: the first check 60 s after start, then one every four hours counted
// from the end of the previous check; failures go to standard error. Never returns when updates
// are configured; returns at once when they are not.
void run_update_loop(Updates& updates, commands::EventSink* events);

// The loop with its waits and its error stream passed in; `sleep` answers false to stop (tests).
using LoopSleep = std::function<bool(std::chrono::seconds)>;
void run_update_loop(Updates& updates, commands::EventSink* events, const LoopSleep& sleep,
                     std::ostream& errors);

}  // namespace cairn::updates
