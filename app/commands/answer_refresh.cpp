/*
 * Keeps the refresh bookkeeping under one mutex and runs the refresh reads synchronously through
 * the command layer.
 */
#include "app/commands/answer_refresh.h"

#include <algorithm>

#include "app/commands/commands.h"
#include "app/commands/state.h"

namespace cairn::commands {

void AnswerRefresh::asked(const std::string& name, double now) {
  std::lock_guard lock(mutex_);
  ++under_way_;
  // insert_or_assign reports true only for a new name, so a name asked again updates its time but
  // keeps its first place in order_.
  if (asked_.insert_or_assign(name, now).second) order_.push_back(name);
}

void AnswerRefresh::answered(double now) {
  std::lock_guard lock(mutex_);
  // Clamped so that an answered() with no matching asked() cannot drive the count below zero.
  under_way_ = std::max(0, under_way_ - 1);
  last_answer_ = std::max(last_answer_, now);
}

AnswerRefresh::Due AnswerRefresh::due(double now) {
  std::lock_guard lock(mutex_);
  Due due;
  if (under_way_ > 0) return due;
  if (const double quiet = now - last_answer_; quiet < kIdleSeconds) {
    due.wait = kIdleSeconds - quiet;
    return due;
  }
  for (const std::string& name : order_) {
    // at() finds every name, since order_ only gets names that asked_ also holds.
    if (now - asked_.at(name) <= kRecentSeconds) due.names.push_back(name);
  }
  return due;
}

void refresh_stale_answers(Commands& commands, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Kept answers are those of read commands without arguments (Readers::answer).
    if (commands.state().readers.kept_answer_stale(name)) (void)commands.invoke_sync(name, "{}");
  }
}

}  // namespace cairn::commands
