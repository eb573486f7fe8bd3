#include "app/shell/quiet_release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cairn::shell {
namespace {

constexpr int64_t kSecond = 1'000'000;

// A clock and timers that move only when the test says so; records when each step ran.
struct FakeLoop {
  int64_t now = 0;
  std::multimap<int64_t, std::function<void()>> timers;
  std::vector<int64_t> releases, rests;

  QuietRelease::Hooks hooks() {
    return {[this] { return now; },
            [this](unsigned seconds, std::function<void()> then) {
              timers.emplace(now + int64_t{seconds} * kSecond, std::move(then));
            },
            [this] { releases.push_back(now / kSecond); },
            [this] { rests.push_back(now / kSecond); }};
  }

  // Runs the timers due up to `until`, in their order.
  void run_until(int64_t until) {
    while (!timers.empty() && timers.begin()->first <= until) {
      auto first = timers.begin();
      now = first->first;
      auto then = std::move(first->second);
      timers.erase(first);
      then();
    }
    now = until;
  }
};

struct Answer {
  int at_seconds;
  size_t bytes;
};

// The page polls the change marker every 2 s and is answered a few bytes each time.
std::vector<Answer> with_polls(std::vector<Answer> answers, int until_seconds) {
  for (int t = 1; t < until_seconds; t += 2) answers.push_back({t, 4});
  std::stable_sort(answers.begin(), answers.end(),
                   [](const Answer& a, const Answer& b) { return a.at_seconds < b.at_seconds; });
  return answers;
}

TEST(QuietRelease, ReleasesAfterLargeAnswersAndRestsOnceAfterAnyVisit) {
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    std::vector<int64_t> releases, rests;  // seconds at which each step ran
  };
  const std::vector<Case> cases = {
      // The inbox, the map, the table and the map on 1,000 memories: no answer reaches 1 MiB.
      {"a small store's visit rests 20 s after its last screen",
       with_polls({{0, 155'703}, {3, 35'734}, {6, 646'026}, {9, 39'659}}, 90),
       {},
       {29}},
      {"a large store's answers are released 2 s after each, and the rest follows the last",
       with_polls({{0, 4'589'391}, {3, 2'000'000}, {6, 5'205'449}, {9, 40'000}}, 90),
       {2, 5, 8},
       {29}},
      {"two large answers within the release's wait share one release",
       {{0, 4'589'391}, {1, 5'205'449}},
       {2},
       {21}},
      {"the page's polls alone start nothing", with_polls({}, 90), {}, {}},
      {"answers under a screen's size start nothing", {{0, 2'229}, {5, 32 * 1024 - 1}}, {}, {}},
      {"a screen's answer while the rest waits moves it on",
       {{0, 155'703}, {15, 155'703}, {34, 155'703}},
       {},
       {54}},
      {"a visit after a rest rests again", {{0, 155'703}, {40, 646'026}}, {}, {20, 60}},
  };
  for (const Case& c : cases) {
    FakeLoop loop;
    QuietRelease quiet(loop.hooks());
    for (const Answer& a : c.answers) {
      loop.run_until(a.at_seconds * kSecond);
      quiet.after_answer(a.bytes);
    }
    loop.run_until(200 * kSecond);
    EXPECT_EQ(loop.releases, c.releases) << c.name;
    EXPECT_EQ(loop.rests, c.rests) << c.name;
    EXPECT_TRUE(loop.timers.empty()) << c.name;
  }
}

}  // namespace
}  // namespace cairn::shell
