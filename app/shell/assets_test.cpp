#include "app/shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "app/shell/window.h"

namespace cairn::shell {
namespace {

std::vector<unsigned char> pack(const std::string& raw) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(Assets, ServesDecompressedBytesWithTheirType) {
  std::string html = "<!doctype html><title>x</title>", css = "body{color:red}";
  auto h = pack(html), c = pack(css);
  const Asset table[] = {{"/index.html", h.data(), h.size(), html.size()},
                         {"/assets/index-1.css", c.data(), c.size(), css.size()}};
  auto root = serve_asset(table, "/");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->bytes, html);
  EXPECT_TRUE(root->is_html);
  EXPECT_EQ(root->content_type, "text/html; charset=utf-8");
  auto sheet = serve_asset(table, "/assets/index-1.css");
  ASSERT_TRUE(sheet.has_value());
  EXPECT_EQ(sheet->bytes, css);
  EXPECT_EQ(sheet->content_type, "text/css");
  EXPECT_FALSE(sheet->is_html);
  EXPECT_FALSE(serve_asset(table, "/assets/missing.js").has_value());
}

TEST(Assets, RefusesACorruptEntry) {
  std::string html = "<p>hello</p>";
  auto h = pack(html);
  const Asset table[] = {{"/index.html", h.data(), h.size(), html.size() + 5}};
  EXPECT_FALSE(serve_asset(table, "/index.html").has_value());
}

TEST(Opener, AcceptsOnlyWebAndContactSchemes) {
  struct Case { const char* url; bool external; } cases[] = {
      {"https://example.com", true}, {"HTTP://example.com", true}, {"mailto:a@b.c", true},
      {"tel:+123", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"cairnstone://localhost/index.html", false}, {"ftp://x", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_external_scheme(c.url), c.external) << c.url;
  EXPECT_FALSE(open_external("file:///etc/passwd").ok());
}

}  // namespace
}  // namespace cairn::shell
