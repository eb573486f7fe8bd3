// The compiled-in web assets: a table of Brotli-compressed files keyed by their path ("/index.html",
// "/assets/index-1a2b.js", ...), decompressed in full each time one is served.
//
// The table is plain data so that the window can be given another one (the shell's own test uses a
// small page of its own). The program's table is generated at build time by embed_assets from web/dist.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// The content type served for a path, by its extension.
std::string content_type_for(std::string_view path);

}  // namespace cairn::shell
