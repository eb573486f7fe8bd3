#include "core/cloud/base64_blocks.h"

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace cairn::cloud {

#if defined(__x86_64__) || defined(__i386__)

bool base64_blocks_supported() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return ecx & bit_SSSE3;
}

// Each 32-bit lane takes three input bytes a, b, c as (b, a, c, b); two multiplies move the four
// 6-bit fields into the lane's four bytes; then each field's range (A-Z, a-z, 0-9, "+", "/") picks
// the offset that turns it into its character, by a 16-entry shuffle keyed from the field.
__attribute__((target("ssse3"))) size_t base64_blocks(const uint8_t* in, size_t n, char* out) {
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i high_mask = _mm_set1_epi32(0x0fc0fc00);
  const __m128i high_shift = _mm_set1_epi32(0x04000040);
  const __m128i low_mask = _mm_set1_epi32(0x003f03f0);
  const __m128i low_shift = _mm_set1_epi32(0x01000010);
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  for (; i + 16 <= n; i += 12, out += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    v = _mm_shuffle_epi8(v, spread);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, high_mask), high_shift);
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, low_mask), low_shift);
    const __m128i fields = _mm_or_si128(high, low);
    // 0-25 -> 13, 26-51 -> 0, 52-61 -> 1-10, 62 -> 11, 63 -> 12: the offsets' index.
    __m128i key = _mm_subs_epu8(fields, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), fields);
    key = _mm_or_si128(key, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(fields, _mm_shuffle_epi8(offsets, key));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
  }
  return i;
}

#else

bool base64_blocks_supported() { return false; }

size_t base64_blocks(const uint8_t*, size_t, char*) { std::abort(); }

#endif

}  // namespace cairn::cloud
