#include "app/shell/assets.h"

#include <brotli/decode.h>

namespace cairn::shell {

std::string content_type_for(std::string_view path) {
  auto ends = [&](std::string_view s) {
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

std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const Asset& asset : table) {
    if (!asset.path || path != asset.path) continue;
    ServedAsset out;
    out.bytes.resize(asset.raw_size);
    size_t decoded = asset.raw_size;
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
  return std::nullopt;
}

}  // namespace cairn::shell
