/*
 * Checks the frame text, that each stream sees in order only the events emitted after it opened,
 * and that close ends a pending wait.
 */
#include "app/bridge/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

namespace cairn::bridge {
namespace {

using namespace std::chrono_literals;

TEST(SseFrame, WritesOneEventPerFrameWithoutStrayLineBreaks) {
  EXPECT_EQ(sse_frame("usage-updated", R"({"a":1})"), "event: usage-updated\ndata: {\"a\":1}\n\n");
  // Every CR and LF is dropped, so "x\ny" becomes "xy" and "null\r\n" becomes "null".
  EXPECT_EQ(sse_frame("x\ny", "null\r\n"), "event: xy\ndata: null\n\n");
}

TEST(EventHub, EveryOpenStreamGetsEveryEventInOrder) {
  EventHub hub;
  auto first = hub.open_stream();
  hub.emit("one", "1");
  auto second = hub.open_stream();  // opened after "one": never sees it
  hub.emit("two", "2");
  EXPECT_EQ(first->next(0ms), sse_frame("one", "1"));
  EXPECT_EQ(first->next(0ms), sse_frame("two", "2"));
  // A zero wait on an empty queue returns nullopt at once.
  EXPECT_EQ(first->next(0ms), std::nullopt);
  EXPECT_EQ(second->next(0ms), sse_frame("two", "2"));
  EXPECT_EQ(second->next(0ms), std::nullopt);
}

TEST(EventHub, CloseWakesWaitingStreamsForGood) {
  EventHub hub;
  auto stream = hub.open_stream();
  std::thread closer([&] { hub.close(); });
  // Waits until the hub closes; the long bound is only a safety net.
  EXPECT_EQ(stream->next(60s), std::nullopt);
  closer.join();
  EXPECT_TRUE(stream->closed());
  // A stream opened after close copies the hub's closed flag.
  EXPECT_TRUE(hub.open_stream()->closed());
}

}  // namespace
}  // namespace cairn::bridge
