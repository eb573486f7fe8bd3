// A response body for the view handed over in chunks small enough to cross between WebKit's
// processes inside their messages.
//
// The view reads a response's stream 8 KiB at a time and sends each read to the web process as one
// message. WebKit carries a message of more than 4 KiB out of line, in a shared memory region made,
// mapped and unmapped for it in both processes; every unmapping flushes the address space's TLB on
// every processor. For a 4.6 MB answer that is 560 regions, which kept both processes' message
// threads busy for about half of the body's 300 to 500 ms in the real window at load 5 to 8
// (bench/README.md, "The body in chunks that fit a message"). Reads of at most kChunkBytes keep
// each message inline: twice as many messages, none of them a region.
//
// The stream owns a reference to its bytes; it is always readable (pollable), so the view's
// asynchronous reads run on the main loop without a helper thread. Main thread only, like the
// view.
#pragma once

#include <gio/gio.h>

#include <cstddef>

namespace cairn::shell {

// The largest read the stream gives: a message's body with room for its header under WebKit's
// 4,096-byte limit for an inline message.
inline constexpr size_t kChunkBytes = 3968;

// A new stream over `bytes` (a reference is taken) whose reads give at most `chunk` bytes.
// Requires: chunk > 0.
GInputStream* chunk_stream_new(GBytes* bytes, size_t chunk = kChunkBytes);

}  // namespace cairn::shell
