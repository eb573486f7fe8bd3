/*
 * Checks CallBook's promises through its public calls, each test on a fresh book whose calls
 * belong to page load 1. A held answer is taken once. A drop or a new page load leaves nothing
 * held, whether it comes before or after the answer. A drop reaches only the call with both its
 * load and its id, and sets the stop flag only of a call still waiting.
 */
#include "app/shell/call_book.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace cairn::shell {
namespace {

TEST(CallBook, HeldAnswerIsHandedOutOnceUnderItsKey) {
  CallBook book;
  book.open(1, 7);
  std::string payload = "[1,2,3]";
  const CallBook::Answered answered = book.answer(1, 7, payload, true);
  ASSERT_FALSE(answered.dropped);
  // random_key gives 128 bits as 32 hex digits, so the key's length shows where it came from.
  ASSERT_EQ(answered.key.size(), 32u);
  // A key of the right shape that was not the one handed out finds nothing, even with an answer
  // held.
  EXPECT_EQ(book.take("0123456789abcdef0123456789abcdef"), std::nullopt);
  EXPECT_EQ(book.take(answered.key), "[1,2,3]");
  EXPECT_EQ(book.take(answered.key), std::nullopt);
  EXPECT_EQ(book.held(), 0u);
}

TEST(CallBook, SmallAnswerIsNotHeld) {
  CallBook book;
  book.open(1, 7);
  std::string payload = "null";
  const CallBook::Answered answered = book.answer(1, 7, payload, false);
  EXPECT_FALSE(answered.dropped);
  EXPECT_TRUE(answered.key.empty());
  // With hold false the payload is not moved from, so the caller still has the answer to send
  // itself.
  EXPECT_EQ(payload, "null");
  EXPECT_EQ(book.held(), 0u);
}

// Each way an answer goes unsent or a held one is let go, whatever the order of the drop and the
// answer, leaves nothing held.
TEST(CallBook, DroppedOrLeftAnswersAreNotKept) {
  struct Case {
    const char* name;
    void (*before)(CallBook&);  // between open and answer
    void (*after)(CallBook&, const std::string& key);
    bool dropped;
  };
  // The first and third cases answer after the call is gone, so they report dropped with no key.
  // The others drop or forget after the answer was held, and the held count of zero shows that
  // step freed it.
  const Case cases[] = {
      {"dropped while the command ran", [](CallBook& b) { b.drop(1, 7); }, nullptr, true},
      {"dropped once held", nullptr, [](CallBook& b, const std::string&) { b.drop(1, 7); }, false},
      {"a new page load before the answer", [](CallBook& b) { b.start_load(2); }, nullptr, true},
      {"a new page load once held", nullptr,
       [](CallBook& b, const std::string&) { b.start_load(2); }, false},
      {"its page load gone before it was told", nullptr,
       [](CallBook& b, const std::string& key) { b.forget(key); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallBook book;
    book.open(1, 7);
    if (c.before) c.before(book);
    std::string payload(1 << 20, 'x');
    const CallBook::Answered answered = book.answer(1, 7, payload, true);
    EXPECT_EQ(answered.dropped, c.dropped);
    // A key is given exactly when the answer was not dropped.
    EXPECT_EQ(answered.key.empty(), c.dropped);
    if (c.after) c.after(book, answered.key);
    EXPECT_EQ(book.held(), 0u);
    // In the dropped cases the key is empty, and taking it must still give none.
    EXPECT_EQ(book.take(answered.key), std::nullopt);
  }
}

TEST(CallBook, DropTouchesOnlyItsOwnCallAndLoad) {
  CallBook book;
  book.open(1, 7);
  book.open(1, 8);
  std::string first = "1", second = "2";
  const std::string key = book.answer(1, 7, first, true).key;
  // Load 2 never opened call 7, so this drop must leave load 1's held answer for call 7 alone.
  book.drop(2, 7);  // the same id of another page load
  book.drop(1, 8);
  EXPECT_TRUE(book.answer(1, 8, second, true).dropped);
  EXPECT_EQ(book.take(key), "1");
}

// A call's stop flag is set when it is dropped before its answer came, by the page or by a new
// page load, and only then; a drop names the call it stopped.
TEST(CallBook, SetsTheStopFlagOfACallDroppedBeforeItsAnswer) {
  using Act = std::function<std::optional<std::string>(CallBook&)>;
  struct Case {
    const char* name;
    Act act;  // answers what the last drop answered
    bool stopped;
    std::optional<std::string> named;
  };
  const Case cases[] = {
      {"not dropped", [](CallBook&) { return std::optional<std::string>(); }, false, std::nullopt},
      {"dropped while the command runs", [](CallBook& b) { return b.drop(1, 7); }, true, "inbox"},
      {"dropped twice",
       [](CallBook& b) {
         (void)b.drop(1, 7);
         // The call is no longer waiting, so the second drop names nothing, while the flag set by
         // the first stays set.
         return b.drop(1, 7);
       },
       true, std::nullopt},
      {"dropped once answered",
       [](CallBook& b) {
         std::string payload = "1";
         (void)b.answer(1, 7, payload, true);
         // The answer closed the call, so the drop finds nothing waiting: no name, and the flag
         // stays clear.
         return b.drop(1, 7);
       },
       false, std::nullopt},
      {"another call dropped", [](CallBook& b) { return b.drop(1, 8); }, false, "ideas"},
      {"the same id of another page load dropped", [](CallBook& b) { return b.drop(2, 7); }, false,
       std::nullopt},
      {"a new page load",
       [](CallBook& b) {
         b.start_load(2);
         return std::optional<std::string>();
       },
       true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallBook book;
    std::shared_ptr<const util::StopFlag> stop = book.open(1, 7, "inbox");
    // Call 8, named "ideas", stands beside call 7 so that dropping it can be seen to leave call
    // 7's flag clear.
    std::shared_ptr<const util::StopFlag> other = book.open(1, 8, "ideas");
    EXPECT_EQ(c.act(book), c.named);
    EXPECT_EQ(stop->stopped(), c.stopped);
  }
}

TEST(CallBook, KeysDoNotRepeat) {
  std::set<std::string> keys;
  // A thousand keys of 128 random bits should all differ; a single repeat means the bits are not
  // random.
  for (int i = 0; i < 1000; ++i) keys.insert(random_key());
  EXPECT_EQ(keys.size(), 1000u);
}

}  // namespace
}  // namespace cairn::shell
