// The page's calls the window has not finished with: open until their answer comes, and a large
// answer held until the page fetches it. An answer of megabytes crosses into the page fastest as the
// body of a response of the app scheme (bench/window_answer: a 5.6 MiB answer in about half the time
// of a string in a script); the window then tells the page, with a small script, the key to fetch.
//
// What it promises: a held answer is handed out once, under a key of 128 random bits, and then
// forgotten; a call the page dropped never has its answer held (or loses it if already held); a
// new page load forgets every call and answer of the loads before it. A call dropped before its
// answer came, by the page or by a new page load, has its stop flag set, so that a command that
// only reads ends its work early (commands::Commands::dispatch_command). Thread-safe: answers come
// on the commands' threads, drops and fetches on the main loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/util/stop_flag.h"

namespace cairn::shell {

class CallBook {
 public:
  // A call of the page load `generation` was sent; the flag is set once the call is dropped
  // before its answer came.
  std::shared_ptr<const util::StopFlag> open(uint64_t generation, int64_t id,
                                             std::string name = {});
  // The page dropped its call: its answer, now or later, is not sent. Answers the call's name when
  // it was still waiting for its answer (so its flag was set now).
  std::optional<std::string> drop(uint64_t generation, int64_t id);

  // What to do with a call's answer that just came.
  struct Answered {
    bool dropped = false;  // the page dropped the call, or its page load is gone: send nothing
    std::string key;       // not empty: the answer is held under this key for the page to fetch
  };
  // Closes the call; when `hold` and the call was not dropped, keeps `payload` (moved from) under a
  // new key, in the same step, so that a drop coming after it frees it.
  Answered answer(uint64_t generation, int64_t id, std::string& payload, bool hold);

  // The held answer under `key`, once; none for a key unknown or already taken.
  std::optional<std::string> take(const std::string& key);
  // Frees a held answer that will not be fetched (its page load is gone).
  void forget(const std::string& key);
  // A new page load: everything of the loads before `generation` goes.
  void start_load(uint64_t generation);

  // How many answers are held (for tests).
  size_t held() const;

 private:
  struct Held {
    uint64_t generation;
    int64_t id;
    std::string payload;
  };
  struct Open {
    std::string name;
    std::shared_ptr<util::StopFlag> stop;
    bool dropped = false;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<uint64_t, int64_t>, Open> open_;
  std::map<std::string, Held> held_;
};

// 128 random bits as 32 hex digits.
std::string random_key();

}  // namespace cairn::shell
