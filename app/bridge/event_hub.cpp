/*
 * Delivers each emitted event to every stream open at that moment, as a server-sent-events frame
 * copied into that stream's own queue. emit() builds the frame once. Then, under the hub lock, it
 * drops streams nobody holds any more, and for each live one it appends the frame under that
 * stream's lock and wakes its reader. A reader drains its queue with next(). close() marks the hub
 * and each live stream closed and wakes them all, and open_stream() copies the hub's flag so that
 * a stream opened later starts closed.
 */
#include "app/bridge/event_hub.h"

#include <algorithm>

namespace cairn::bridge {

std::string sse_frame(std::string_view name, std::string_view payload_json) {
  // Compact JSON holds no line break, and our event names are single words; a stray line break in
  // either would end the field early, so it is dropped rather than sent.
  auto one_line = [](std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
      if (c != '\n' && c != '\r') out += c;
    }
    return out;
  };
  return "event: " + one_line(name) + "\ndata: " + one_line(payload_json) + "\n\n";
}

std::optional<std::string> EventHub::Stream::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // Wakes on a frame or on close; frames queued before close are still handed out, one per call,
  // before nullopt.
  ready_.wait_for(lock, wait, [this] { return closed_ || !frames_.empty(); });
  if (frames_.empty()) return std::nullopt;
  std::string frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

bool EventHub::Stream::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

void EventHub::emit(std::string_view name, std::string_view payload_json) {
  const std::string frame = sse_frame(name, payload_json);
  std::lock_guard lock(mutex_);
  std::erase_if(streams_, [](const std::weak_ptr<Stream>& w) { return w.expired(); });
  for (const auto& weak : streams_) {
    if (auto stream = weak.lock()) {
      std::lock_guard stream_lock(stream->mutex_);
      stream->frames_.push_back(frame);
      stream->ready_.notify_all();
    }
  }
}

std::shared_ptr<EventHub::Stream> EventHub::open_stream() {
  auto stream = std::make_shared<Stream>();
  std::lock_guard lock(mutex_);
  stream->closed_ = closed_;
  streams_.push_back(stream);
  return stream;
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& weak : streams_) {
    if (auto stream = weak.lock()) {
      std::lock_guard stream_lock(stream->mutex_);
      stream->closed_ = true;
      stream->ready_.notify_all();
    }
  }
}

}  // namespace cairn::bridge
