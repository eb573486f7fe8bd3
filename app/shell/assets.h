// The compiled-in web assets: a table of Brotli-compressed files keyed by their path ("/index.html",
// "/assets/index-1a2b.js", ...), decompressed in full each time one is served (the first time ahead
// of the request, by PreparedAssets).
//
// The table is plain data so that the window can be given another one (the shell's own test uses a
// small page of its own). The program's table is generated at build time by embed_assets from web/dist.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cairn::shell {

struct Asset {
  const char* path;
  const unsigned char* data;  // Brotli stream
  size_t size;
  size_t raw_size;
};

using AssetTable = std::span<const Asset>;

// The table generated from web/dist (empty when the program was built without the page).
AssetTable app_assets();

struct ServedAsset {
  std::string bytes;
  std::string content_type;
  bool is_html = false;
};

// Looks a path up ("/" means "/index.html") and decompresses it; none for an unknown path or a
// corrupt entry.
std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view path);

// The table's files decompressed ahead on a thread of its own, each handed over the first time it
// is served; later servings decompress afresh, as serve_asset does, so nothing stays in memory
// after. The window makes one when it is created: the page asks for its document, script and style
// only once the web process has started, some 400 ms later, and decompressing the script then was
// the main loop's work while the page waited for it (4 to 54 ms at load 10; bench/README.md, "The
// window's start: the assets decompressed ahead"). A file asked for before the thread reached it is
// decompressed by the caller, and the thread skips it.
//
// Threads: take() from any thread; the destructor waits for the thread to end.
class PreparedAssets {
 public:
  explicit PreparedAssets(AssetTable table);
  ~PreparedAssets();
  PreparedAssets(const PreparedAssets&) = delete;
  PreparedAssets& operator=(const PreparedAssets&) = delete;

  // What serve_asset(table, path) gives, byte for byte.
  std::optional<ServedAsset> take(std::string_view path);

 private:
  enum class State { kWaiting, kDecompressing, kReady, kTaken };
  struct Slot {
    State state = State::kWaiting;
    std::optional<ServedAsset> served;
  };

  void prepare_all();

  AssetTable table_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Slot> slots_;  // one per table entry, in its order
  std::thread thread_;
};

// The content type served for a path, by its extension.
std::string content_type_for(std::string_view path);

}  // namespace cairn::shell
