// The window's heap limits: how glibc keeps the memory the command threads free, so that the next
// command reuses it while the user works and a trim at rest gives it all back.
//
// Requires: called before the process starts any thread (glibc reads the arena cap once, when a
// second thread first allocates).
#pragma once

namespace cairn::shell {

void fix_heap_limits();

}  // namespace cairn::shell
