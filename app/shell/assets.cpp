/*
 * Serves the compiled-in Brotli assets either on demand or through PreparedAssets, whose thread
 * decompresses each named entry once ahead of time. Both paths share requested() and decompress(),
 * so a prepared result matches serve_asset. A slot moves from kWaiting through kDecompressing to
 * kReady and then kTaken, or from kWaiting straight to kTaken, always under mutex_, and ready_
 * wakes takers that found a slot mid-decompression.
 */
#include "app/shell/assets.h"

#include <brotli/decode.h>

#include <utility>

namespace cairn::shell {

std::string content_type_for(std::string_view path) {
  auto ends = [&](std::string_view s) {
    // The suffix match is case-sensitive: "/a.mjs" gives text/javascript, but "/A.HTML" falls
    // through to application/octet-stream.
    return path.size() >= s.size() && path.substr(path.size() - s.size()) == s;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

namespace {

std::string_view requested(std::string_view path) {
  return path.empty() || path == "/" ? std::string_view("/index.html") : path;
}

std::optional<ServedAsset> decompress(const Asset& asset, std::string_view path) {
  ServedAsset out;
  out.bytes.resize(asset.raw_size);
  size_t decoded = asset.raw_size;
  // decoded goes in as the buffer's capacity and comes back as the bytes written. An entry whose
  // raw_size exceeds what its stream holds fails the count check even when decoding succeeds.
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                              reinterpret_cast<uint8_t*>(out.bytes.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.raw_size) {
    return std::nullopt;
  }
  out.content_type = content_type_for(path);
  out.is_html = out.content_type.starts_with("text/html");
  return out;
}

}  // namespace

std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view path) {
  path = requested(path);
  for (const Asset& asset : table) {
    // Entries with a null path are skipped, so a table may end with a terminator. With duplicate
    // paths the first one wins.
    if (asset.path && path == asset.path) return decompress(asset, path);
  }
  return std::nullopt;
}

PreparedAssets::PreparedAssets(AssetTable table) : table_(table), slots_(table.size()) {
  // The thread starts in the body, after slots_ has been sized to the table.
  thread_ = std::thread([this] { prepare_all(); });
}

// Joining waits until the thread has gone through the whole table, including slots nobody takes.
PreparedAssets::~PreparedAssets() { thread_.join(); }

void PreparedAssets::prepare_all() {
  for (size_t i = 0; i < table_.size(); ++i) {
    if (!table_[i].path) continue;
    {
      std::lock_guard lock(mutex_);
      if (slots_[i].state != State::kWaiting) continue;
      slots_[i].state = State::kDecompressing;
    }
    // Decompression runs outside the lock, so take() for other paths is not held up. The
    // kDecompressing state keeps take() from starting the same work.
    std::optional<ServedAsset> served = decompress(table_[i], table_[i].path);
    std::lock_guard lock(mutex_);
    slots_[i].served = std::move(served);
    slots_[i].state = State::kReady;
    ready_.notify_all();
  }
}

std::optional<ServedAsset> PreparedAssets::take(std::string_view path) {
  path = requested(path);
  for (size_t i = 0; i < table_.size(); ++i) {
    if (!table_[i].path || path != table_[i].path) continue;
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[i];
    if (slot.state == State::kDecompressing)
      ready_.wait(lock, [&] { return slot.state == State::kReady; });
    if (slot.state == State::kReady) {
      slot.state = State::kTaken;
      return std::exchange(slot.served, std::nullopt);
    }
    // A slot still kWaiting is marked kTaken so the thread skips it. Once a slot is kTaken, every
    // later call unlocks and decompresses afresh.
    slot.state = State::kTaken;
    lock.unlock();
    return decompress(table_[i], path);
  }
  return std::nullopt;
}

}  // namespace cairn::shell
