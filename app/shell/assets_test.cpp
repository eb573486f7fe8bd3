/*
 * Tests the asset server against tables built here from Brotli-packed strings. It covers plain
 * lookups with their types, a size mismatch treated as corruption, and PreparedAssets agreeing
 * with serve_asset in both taking orders and over repeated rounds. It also checks the
 * external-link scheme rule.
 */
#include "app/shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/window.h"

namespace cairn::shell {
namespace {

std::vector<unsigned char> pack(const std::string& raw) {
  // The output buffer is sized to the encoder's worst case plus some slack, then shrunk to the
  // size the encoder reports.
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
  // "/" resolves to "/index.html", so the root serves the document with the HTML type.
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
  // Declaring five bytes more than the stream holds makes the decoded count differ from raw_size,
  // which serve_asset reports as no asset.
  const Asset table[] = {{"/index.html", h.data(), h.size(), html.size() + 5}};
  EXPECT_FALSE(serve_asset(table, "/index.html").has_value());
}

TEST(Assets, PreparedFilesAreServedAsDecompressedEachTime) {
  std::string html = "<!doctype html><title>x</title>", css = "body{color:red}";
  std::string script(300000, ' ');
  // The letters vary from byte to byte, so the 300000-byte script is not one repeated character.
  // For example, i = 1 gives 7919 % 26 = 15, which is 'p'.
  for (size_t i = 0; i < script.size(); ++i) script[i] = static_cast<char>('a' + i * 7919 % 26);
  auto h = pack(html), c = pack(css), j = pack(script);
  const Asset table[] = {{"/index.html", h.data(), h.size(), html.size()},
                         {"/assets/index-1.css", c.data(), c.size(), css.size()},
                         {"/assets/index-1.js", j.data(), j.size(), script.size()},
                         {"/assets/broken.js", h.data(), h.size(), html.size() + 5},
                         {nullptr, nullptr, 0, 0}};
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"the document at the root", "/", html},
      {"the document by name", "/index.html", html},
      {"the script", "/assets/index-1.js", script},
      {"the style", "/assets/index-1.css", css},
      {"a corrupt entry", "/assets/broken.js", std::nullopt},
      {"an unknown file", "/assets/missing.js", std::nullopt},
  };
  // In the table's order the first takings mostly find the thread's work done or under way; in the
  // reverse order they mostly come before it and the thread skips them. Either way each is what
  // serve_asset gives, and so is every later taking, decompressed afresh.
  for (bool reverse : {false, true}) {
    // A fresh PreparedAssets is built for each order, so the reverse pass again starts with every
    // slot waiting.
    PreparedAssets prepared(table);
    // Round 0 is the first taking of each path. Rounds 1 and 2 find the slots taken and decompress
    // afresh.
    for (int round = 0; round < 3; ++round) {
      for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[reverse ? std::size(cases) - 1 - k : k];
        SCOPED_TRACE(std::string(c.name) + (reverse ? ", reverse order" : "") + ", round " +
                     std::to_string(round));
        std::optional<ServedAsset> got = prepared.take(c.path);
        // serve_asset is the reference: the prepared result must match its presence, bytes,
        // content type and is_html.
        std::optional<ServedAsset> want = serve_asset(table, c.path);
        ASSERT_EQ(got.has_value(), c.bytes.has_value());
        ASSERT_EQ(want.has_value(), c.bytes.has_value());
        // The corrupt and unknown cases stop after the presence checks, since there are no bytes
        // to compare.
        if (!got) continue;
        EXPECT_EQ(got->bytes, *c.bytes);
        EXPECT_EQ(got->content_type, want->content_type);
        EXPECT_EQ(got->is_html, want->is_html);
      }
    }
  }
}

TEST(Opener, AcceptsOnlyWebAndContactSchemes) {
  // An upper-case "HTTP" still counts as web. The file, javascript, app-scheme, ftp and empty URLs
  // do not count as external.
  struct Case { const char* url; bool external; } cases[] = {
      {"https://example.com", true}, {"HTTP://example.com", true}, {"mailto:a@b.c", true},
      {"tel:+123", true}, {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"cairnstone://localhost/index.html", false}, {"ftp://x", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_external_scheme(c.url), c.external) << c.url;
  // A file URL must also fail when opened, not only be classified as not external.
  EXPECT_FALSE(open_external("file:///etc/passwd").ok());
}

}  // namespace
}  // namespace cairn::shell
