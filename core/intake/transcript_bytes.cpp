#include "core/intake/transcript_bytes.h"

#include <simdjson.h>

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace cairn::intake {
namespace {

bool marker_at(const char* p, size_t n, size_t i, bool escapes) {
  std::string_view rest(p + i, n - i);
  return (escapes && rest.starts_with("\\u")) || rest.starts_with("-title\"") ||
         rest.starts_with("\"summary\"");
}

size_t find_marker_bytes(const char* p, size_t n, size_t from, bool escapes) {
  for (size_t i = from; i + 1 < n; ++i) {
    if (marker_at(p, n, i, escapes)) return i;
  }
  return std::string_view::npos;
}

// Sixteen positions at a time, each tested on its first three bytes ("\\u", "-ti", "\"su"), every
// candidate confirmed whole. Three bytes rather than two: "\"s" alone starts many keys of a
// transcript line ("sessionId", "stop_reason", ...).
size_t find_marker_sse(const char* p, size_t n, bool escapes) {
  using Bytes = unsigned char __attribute__((vector_size(16)));
  const unsigned char escape = escapes ? '\\' : 0;
  size_t i = 0;
  for (; i + 18 <= n; i += 16) {
    Bytes a, b, c;
    std::memcpy(&a, p + i, 16);
    std::memcpy(&b, p + i + 1, 16);
    std::memcpy(&c, p + i + 2, 16);
    auto hit = ((a == escape) & (b == 'u')) | ((a == '-') & (b == 't') & (c == 'i')) |
               ((a == '"') & (b == 's') & (c == 'u'));
    uint64_t lanes[2];
    std::memcpy(lanes, &hit, 16);
    if ((lanes[0] | lanes[1]) == 0) continue;
    for (size_t j = i; j < i + 16; ++j) {
      if (marker_at(p, n, j, escapes)) return j;
    }
  }
  return find_marker_bytes(p, n, i, escapes);
}

#if defined(__x86_64__)
// The same test thirty-two positions at a time. The per-line sixteen-byte scan was a third of a
// first import's instructions (0.96 G of 2.79 G, callgrind of bench/import_bench medium).
__attribute__((target("avx2"))) size_t find_marker_avx2(const char* p, size_t n, bool escapes) {
  const __m256i backslash = _mm256_set1_epi8(escapes ? '\\' : 0);
  const __m256i u = _mm256_set1_epi8('u');
  const __m256i dash = _mm256_set1_epi8('-');
  const __m256i t = _mm256_set1_epi8('t');
  const __m256i i_ = _mm256_set1_epi8('i');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i s = _mm256_set1_epi8('s');
  size_t i = 0;
  for (; i + 34 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 2));
    const __m256i hit = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, backslash), _mm256_cmpeq_epi8(b, u)),
            _mm256_and_si256(_mm256_cmpeq_epi8(a, quote),
                             _mm256_and_si256(_mm256_cmpeq_epi8(b, s), _mm256_cmpeq_epi8(c, u)))),
        _mm256_and_si256(_mm256_cmpeq_epi8(a, dash),
                         _mm256_and_si256(_mm256_cmpeq_epi8(b, t), _mm256_cmpeq_epi8(c, i_))));
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(hit));
    while (mask) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (marker_at(p, n, at, escapes)) return at;
      mask &= mask - 1;
    }
  }
  return find_marker_bytes(p, n, i, escapes);
}

using FindMarker = size_t (*)(const char*, size_t, bool);
const FindMarker find_marker = [] {
  __builtin_cpu_init();  // static initialisers may run before libgcc's own
  return __builtin_cpu_supports("avx2") ? find_marker_avx2 : find_marker_sse;
}();
#else
constexpr auto find_marker = find_marker_sse;
#endif

}  // namespace

size_t find_title_marker(std::string_view text, bool escapes) {
  return find_marker(text.data(), text.size(), escapes);
}

size_t find_title_marker_portable(std::string_view text, bool escapes) {
  return find_marker_sse(text.data(), text.size(), escapes);
}

bool is_valid_utf8_fast(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

}  // namespace cairn::intake
