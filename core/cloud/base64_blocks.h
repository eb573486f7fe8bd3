// Standard base64 twelve input bytes a step on SSSE3, for keys.cpp's encoder (and its tests) only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cairn::cloud {

// Whether the CPU has SSSE3 (CPUID); false on other architectures.
bool base64_blocks_supported();
// Encodes whole groups of 12 bytes from the start of `in` into 16 characters each at `out`, as many
// as leave at least 4 bytes of `in` after the last (each step reads 16 bytes); returns the bytes
// encoded, a multiple of 12. The rest, padding included, is the caller's.
// Requires: base64_blocks_supported().
size_t base64_blocks(const uint8_t* in, size_t n, char* out);

}  // namespace cairn::cloud
