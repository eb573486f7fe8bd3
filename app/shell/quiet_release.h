// When the window gives memory back to the system: after the answers of a visit to a screen, once
// the commands go quiet. Two steps, each run by the caller's hooks:
// - the release, two seconds after an answer of 1 MiB or more (a screen over a large store): the
//   connections' caches and maps of cairn.db;
// - the rest, once no screen's answer (32 KiB or more) has come for 20 s: the same again, the kept
//   answers packed, the memos dropped and the heap trimmed. A visit on a small store (answers of 36
//   to 650 KB on 1,000 memories) reaches only this step, so its heap is trimmed too.
// The page's polls (answers of a few bytes) neither start nor hold off either step: they come
// every few seconds whatever the user does.
//
// Thread-safe: answers are reported from any thread; the hooks' timers run their callbacks on one
// thread (the main loop), one at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace cairn::shell {

class QuietRelease {
 public:
  // A screen's answer: the rest waits for 20 s without one.
  static constexpr size_t kScreenAnswer = 32 << 10;
  // A large answer: its release does not wait for the rest.
  static constexpr size_t kLargeAnswer = 1 << 20;
  static constexpr unsigned kReleaseSeconds = 2;
  static constexpr unsigned kRestSeconds = 20;

  struct Hooks {
    std::function<int64_t()> now_us;  // a monotonic clock
    // Runs `then` once, `seconds` from now, on the timers' thread.
    std::function<void(unsigned seconds, std::function<void()> then)> after;
    std::function<void()> release;
    std::function<void()> rest;
  };

  explicit QuietRelease(Hooks hooks) : hooks_(std::move(hooks)) {}

  // Any thread.
  void after_answer(size_t bytes);

 private:
  void wait_for_rest(unsigned seconds);
  void on_rest_timer();

  Hooks hooks_;
  std::atomic<bool> release_scheduled_{false};
  std::atomic<bool> rest_scheduled_{false};
  std::atomic<int64_t> last_screen_answer_{0};
};

}  // namespace cairn::shell
