#include "app/shell/heap_limits.h"

#include <malloc.h>

namespace cairn::shell {
namespace {

// glibc's own limits move with the program's largest blocks: once a block of a few megabytes (an
// answer) is freed, blocks up to that size come from the threads' arenas, and an arena keeps up to
// twice that size free at its top, which malloc_trim gives back only in the main arena. With them,
// the command layer on the large store held 52 to 68 MiB of anonymous memory after a trim, in
// arenas of 5 to 16 MB with under 60 KB of each in use (bench/README.md, "The program's heap after
// the visits").
//
// One arena for every thread, so the trim at rest reaches the top of the only heap there is and
// hands back the free pages inside it. Blocks under 32 MiB (the answers, the spans' row texts,
// SQLite's page caches) come from that heap, and up to 32 MiB free at its top stays for the next
// command: mapping each block of 1 MiB or more afresh and trimming above 128 KiB, as before, cost
// the inbox command about 6,000 page faults a call on the large store and the ideas command 8,200,
// at about 25 us each; these limits leave about 180 and 1,100 (bench/README.md, "One arena, kept
// between the commands, given back at rest").
constexpr int kArenas = 1;
constexpr int kHeapMapFrom = 32 << 20;
constexpr int kHeapTrimFrom = 32 << 20;

}  // namespace

void fix_heap_limits() {
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kHeapMapFrom);
  mallopt(M_TRIM_THRESHOLD, kHeapTrimFrom);
}

}  // namespace cairn::shell
