// Fans the program's events out to every open /events stream of the test bridge.
//
// emit() may be called from any thread and never blocks on a slow reader: each stream has its own
// queue. A stream waits for its next event with a bound so that it can send keep-alive comments and
// notice a closed connection; close() ends every wait for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/commands.h"

namespace cairn::bridge {

// One event in server-sent-events form: "event: NAME\ndata: JSON\n\n".
std::string sse_frame(std::string_view name, std::string_view payload_json);

class EventHub final : public commands::EventSink {
 public:
  class Stream {
   public:
    // The next frame; none when the wait ran out (send a keep-alive) or the hub closed.
    std::optional<std::string> next(std::chrono::milliseconds wait);
    bool closed();

   private:
    friend class EventHub;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> frames_;
    bool closed_ = false;
  };

  void emit(std::string_view name, std::string_view payload_json) override;
  std::shared_ptr<Stream> open_stream();
  void close();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Stream>> streams_;
  bool closed_ = false;
};

}  // namespace cairn::bridge
