#include "app/shell/quiet_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cairn::shell::QuietSchedule;

// Steps on one schedule with a quiet time of 2,000: 'n' notes a large answer at `at` and expects
// whether a timer must start; 'f' fires the timer at `at` and expects whether to release now.
struct Step {
  char what;
  int64_t at;
  bool expected;
};

TEST(QuietSchedule, ReleasesOnceTheLargeAnswersHaveGoneQuiet) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one answer", {{'n', 0, true}, {'f', 2000, true}}},
      // The release used to run two seconds after the first answer of a burst: the table's 5 MB
      // that came after the map's answer was freed after it, and its memory stayed.
      {"a later answer delays the release",
       {{'n', 0, true}, {'n', 1500, false}, {'f', 2000, false}, {'f', 3500, true}}},
      {"answers keep it waiting",
       {{'n', 0, true}, {'n', 1900, false}, {'f', 2000, false}, {'n', 3800, false},
        {'f', 3900, false}, {'f', 5800, true}}},
      {"after a release, the next answer starts a new timer",
       {{'n', 0, true}, {'f', 2000, true}, {'n', 2500, true}, {'f', 4500, true}}},
      {"an answer noted while the timer fires is not lost",
       {{'n', 0, true}, {'f', 2000, true}, {'n', 2000, true}, {'f', 4000, true}}},
  };
  for (const Case& c : cases) {
    QuietSchedule schedule(2000);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const bool got = s.what == 'n' ? schedule.note(s.at) : schedule.fire(s.at);
      EXPECT_EQ(got, s.expected) << c.name << ", step " << i << " (" << s.what << " at " << s.at
                                 << ")";
    }
  }
}

}  // namespace
