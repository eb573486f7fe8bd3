// Reads the page's kept answers (readers.h) again once the page has gone idle after a commit made
// them stale, so that a screen the user comes back to finds its answer current instead of reading
// it while the user waits. On the large store a return to the inbox after approving in it read the
// inbox whole (200 to 360 ms in the window): the page's last read had been sent before the last
// approval committed, and every read after that was the table's.
//
// Only the names the page asked for within kRecentSeconds are read again (the window drops the
// memos that make those reads cheap after the same rest), only once the page has had no call under
// way for kIdleSeconds, and only when the file changed since the kept answer was read
// (Readers::kept_answer_stale). A refresh never gives an answer: the kept one is still given only
// while the file is unchanged since it was read, so a commit after the refresh makes the next call
// read again. AnswerRefresh only decides when; it is thread-safe and holds no timers.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cairn::commands {

class Commands;

class AnswerRefresh {
 public:
  // The quiet spell that makes a refresh due: longer than the gaps between a quick user's presses
  // (the review's A about 400 ms apart) so that a burst of approvals is read once after it ends.
  static constexpr double kIdleSeconds = 1.0;
  // The window's rest (desktop.cpp), after which it drops the memos and packs the kept answers.
  static constexpr double kRecentSeconds = 20.0;

  struct Due {
    std::vector<std::string> names;  // to read again now, in the order first asked
    double wait = 0;                 // > 0: look again after this many seconds
  };

  // The page called `name` at `now` (seconds on any steady clock).
  void asked(const std::string& name, double now);
  // One of the page's calls was answered at `now`.
  void answered(double now);
  // What to do at `now`: nothing while a call is under way (its answer looks again), wait while the
  // last answer is under kIdleSeconds old, else the names asked within kRecentSeconds.
  Due due(double now);

 private:
  std::mutex mutex_;
  int under_way_ = 0;
  double last_answer_ = 0;
  std::map<std::string, double> asked_;  // name -> when last asked
  std::vector<std::string> order_;       // names in the order first asked
};

// Runs again, one after the other on the calling thread, each of `names` whose kept answer is
// stale, dropping what it answers; the answers are kept as the page's own calls keep them. Call it
// on a blocking-pool thread.
void refresh_stale_answers(Commands& commands, const std::vector<std::string>& names);

}  // namespace cairn::commands
