// The SHA-256 compression on the CPU's SHA extensions, for sha256.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cairn::cloud {

// Whether the CPU has SHA, SSSE3 and SSE4.1 (CPUID); false on other architectures.
bool sha256_extensions_supported();
// Compresses `blocks` 64-byte blocks into the state. Requires: sha256_extensions_supported().
void sha256_blocks_extensions(uint32_t state[8], const uint8_t* data, size_t blocks);

}  // namespace cairn::cloud
