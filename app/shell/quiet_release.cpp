#include "app/shell/quiet_release.h"

namespace cairn::shell {

void QuietRelease::after_answer(size_t bytes) {
  if (bytes < kScreenAnswer) return;
  last_screen_answer_.store(hooks_.now_us());
  if (bytes >= kLargeAnswer && !release_scheduled_.exchange(true)) {
    hooks_.after(kReleaseSeconds, [this] {
      release_scheduled_.store(false);
      hooks_.release();
    });
  }
  if (!rest_scheduled_.exchange(true)) wait_for_rest(kRestSeconds);
}

void QuietRelease::wait_for_rest(unsigned seconds) {
  hooks_.after(seconds, [this] { on_rest_timer(); });
}

// Waits again while a later screen's answer came.
void QuietRelease::on_rest_timer() {
  const int64_t rested_us = hooks_.now_us() - last_screen_answer_.load();
  const int64_t rest_us = int64_t{kRestSeconds} * 1'000'000;
  if (rested_us < rest_us) {
    // Whole seconds, rounded up: the timer must not fire before the rest is complete.
    wait_for_rest(static_cast<unsigned>((rest_us - rested_us + 999'999) / 1'000'000));
    return;
  }
  rest_scheduled_.store(false);
  hooks_.rest();
}

}  // namespace cairn::shell
