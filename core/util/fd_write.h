// Finishing a file written through a raw descriptor: the part that the settings writer, the
// memory-file write-back and the update installer share. They differ in how they open the file
// (temporary name, O_EXCL, mode) and in what they do after, so only the common tail lives here.
#pragma once

#include <string_view>

namespace cairn::util {

// Writes all of `bytes` to `fd` (an interrupted write is resumed), flushes the file to the disk
// and closes `fd`. Returns 0, or the errno of the first step that failed; `fd` is closed either
// way, and the caller removes the half-written file.
int write_sync_close(int fd, std::string_view bytes);

}  // namespace cairn::util
