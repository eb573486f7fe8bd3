/*
 * Tracks page calls by (generation, id) from open through answer or drop, and holds large answers
 * under random keys until the page takes them. open() hands back a stop flag that drop() and
 * start_load() raise. answer() closes the call and, when asked to hold, parks the payload for a
 * single take(). One mutex guards both maps.
 */
#include "app/shell/call_book.h"

#include <random>

namespace cairn::shell {

std::string random_key() {
  std::random_device device;
  std::string key;
  static constexpr char kHex[] = "0123456789abcdef";
  // Eight 16-bit draws, each written as four hex digits high nibble first, give a 32-character
  // key. For example, v = 0x1a2f appends "1a2f".
  for (int i = 0; i < 8; ++i) {
    const unsigned v = device() & 0xFFFF;
    for (int shift = 12; shift >= 0; shift -= 4) key += kHex[(v >> shift) & 0xF];
  }
  return key;
}

std::shared_ptr<const util::StopFlag> CallBook::open(uint64_t generation, int64_t id,
                                                     std::string name) {
  auto stop = std::make_shared<util::StopFlag>();
  std::lock_guard lock(mutex_);
  // Reopening the same (generation, id) replaces the earlier entry along with its stop flag.
  open_.insert_or_assign({generation, id}, Open{std::move(name), stop, false});
  return stop;
}

std::optional<std::string> CallBook::drop(uint64_t generation, int64_t id) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> stopped;
  // Only the first drop of a still-open call raises its flag and returns its name. A repeat drop,
  // or a drop after the answer, returns none.
  if (auto call = open_.find({generation, id}); call != open_.end() && !call->second.dropped) {
    call->second.dropped = true;
    call->second.stop->stop();
    stopped = call->second.name;
  }
  // Any held answer of this call is discarded as well, so a drop that arrives after answer() still
  // frees the payload.
  std::erase_if(held_, [&](const auto& entry) {
    return entry.second.generation == generation && entry.second.id == id;
  });
  return stopped;
}

CallBook::Answered CallBook::answer(uint64_t generation, int64_t id, std::string& payload,
                                    bool hold) {
  std::lock_guard lock(mutex_);
  Answered out;
  auto call = open_.find({generation, id});
  // A call that is no longer open counts as dropped, for example one already answered or one
  // removed by start_load.
  out.dropped = call == open_.end() || call->second.dropped;
  if (call != open_.end()) open_.erase(call);
  // When the call was dropped or not held, payload stays untouched in the caller's string and no
  // key is set.
  if (out.dropped || !hold) return out;
  out.key = random_key();
  held_.insert_or_assign(out.key, Held{generation, id, std::move(payload)});
  return out;
}

std::optional<std::string> CallBook::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto entry = held_.find(key);
  // A key is served once: take() erases the entry, so a second take with the same key gets none.
  if (entry == held_.end()) return std::nullopt;
  std::string payload = std::move(entry->second.payload);
  held_.erase(entry);
  return payload;
}

void CallBook::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  held_.erase(key);
}

void CallBook::start_load(uint64_t generation) {
  std::lock_guard lock(mutex_);
  std::erase_if(open_, [&](const auto& entry) {
    // Calls of the new generation or later stay open. Older ones have their flag raised before
    // they are erased.
    if (entry.first.first >= generation) return false;
    entry.second.stop->stop();
    return true;
  });
  std::erase_if(held_, [&](const auto& entry) { return entry.second.generation < generation; });
}

size_t CallBook::held() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

}  // namespace cairn::shell
