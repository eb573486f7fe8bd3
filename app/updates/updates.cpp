/*
 * Runs the update manager's operations. A check builds an updater, asks it for a newer release,
 * downloads that release and stores it in the slot. An install takes the release out of the slot,
 * installs it and calls the restart. The loop repeats checks on a timer. The check lock makes
 * checks run one at a time, while the slot's mutex is held only briefly.
 */
#include "app/updates/updates.h"

#include <iostream>
#include <thread>

#include "app/commands/commands.h"
#include "core/util/json_writer.h"

namespace cairn::updates {

std::string update_status_json(const UpdateStatus& status) {
  util::JsonWriter w;
  w.begin_object()
      .field("current", status.current)
      .field("ready", status.ready)
      .field("location", status.location)
      .end_object();
  return w.take();
}

std::string_view location_of(std::string_view path) {
  // Translocation is tested first, so a path matching both patterns gives "translocated".
  if (path.find("/AppTranslocation/") != std::string_view::npos) return "translocated";
  if (path.starts_with("/Volumes/")) return "disk_image";
  return "ok";
}

Updates::Updates(std::string current_version, std::filesystem::path executable, BuildUpdater build,
                 Restart restart)
    : current_version_(std::move(current_version)),
      executable_(std::move(executable)),
      build_(std::move(build)),
      restart_(std::move(restart)) {}

UpdateStatus current_update_status(const Updates& updates) {
  UpdateStatus status;
  status.current = updates.current_version_;
  {
    std::lock_guard lock(updates.slot_mutex_);
    if (updates.slot_) status.ready = updates.slot_->release.version;
  }
  // An unknown path counts as "ok"; the path's text is only searched, so invalid bytes do no harm.
  status.location = std::string(location_of(updates.executable_.native()));
  return status;
}

Result<UpdateStatus> check_for_update(Updates& updates, commands::EventSink* events) {
  std::lock_guard check(updates.check_lock_);
  if (!updates.build_) return CoreError(kNotConfigured);
  CAIRN_TRY(std::unique_ptr<Updater> updater, updates.build_());
  CAIRN_TRY(std::optional<Release> release, updater->check());
  if (!release) return current_update_status(updates);
  bool already_ready;
  {
    std::lock_guard lock(updates.slot_mutex_);
    // A release already waiting in the slot under the same version is not downloaded again.
    already_ready = updates.slot_ && updates.slot_->release.version == release->version;
  }
  if (already_ready) return current_update_status(updates);
  CAIRN_TRY(std::string bytes, updater->download(*release));
  {
    std::lock_guard lock(updates.slot_mutex_);
    // The slot is filled only after the download has been verified, and the new release replaces
    // any older one waiting there.
    updates.slot_ = ReadyUpdate{std::move(*release), std::move(bytes)};
  }
  UpdateStatus status = current_update_status(updates);
  // The event carries the status as JSON; an exception from the sink is swallowed so the check
  // still succeeds.
  if (events) {
    try {
      events->emit(kUpdateReadyEvent, update_status_json(status));
    } catch (...) {
      // A failure to send is not the check's failure.
    }
  }
  return current_update_status(updates);
}

Status install_update(Updates& updates) {
  std::optional<ReadyUpdate> taken;
  {
    std::lock_guard lock(updates.slot_mutex_);
    // Swapping empties the slot under the lock, so two installs running at once cannot both take
    // the same release.
    taken.swap(updates.slot_);
  }
  if (!taken) return CoreError(kNoUpdateReady);
  // Puts the taken release back after any failure before the install succeeds, overwriting
  // whatever a check stored in the meantime.
  auto put_back = [&] {
    std::lock_guard lock(updates.slot_mutex_);
    updates.slot_ = std::move(taken);
  };
  if (!updates.build_) {
    put_back();
    return CoreError(kNotConfigured);
  }
  auto updater = updates.build_();
  if (!updater.ok()) {
    put_back();
    return std::move(updater).error();
  }
  if (Status installed = (*updater)->install(taken->release, taken->bytes); !installed.ok()) {
    put_back();
    return installed;
  }
  // The new version is in place; a failed restart leaves it installed for the next start.
  if (!updates.restart_) return {};
  Status restarted = updates.restart_();
  if (!restarted.ok()) {
    return std::move(restarted).error().context(
        "the update was installed, but the program could not restart; it runs the new version "
        "after the next start");
  }
  return {};
}

void run_update_loop(Updates& updates, commands::EventSink* events, const LoopSleep& sleep,
                     std::ostream& errors) {
  if (!updates.configured()) return;
  // The first check waits 60 s; a false answer from `sleep` ends the loop before any check runs.
  if (!sleep(std::chrono::seconds(60))) return;
  while (true) {
    auto checked = check_for_update(updates, events);
    if (!checked.ok()) errors << "update check failed: " << checked.error().text() << std::endl;
    // 14400 s is four hours, and the wait starts after a check finishes, however long that check
    // took.
    if (!sleep(std::chrono::seconds(14400))) return;
  }
}

void run_update_loop(Updates& updates, commands::EventSink* events) {
  run_update_loop(
      updates, events,
      [](std::chrono::seconds s) {
        // This always answers true, so the loop never ends on its own.
        std::this_thread::sleep_for(s);
        return true;
      },
      std::cerr);
}

}  // namespace cairn::updates
