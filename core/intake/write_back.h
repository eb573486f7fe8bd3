// Writing the user's edit of an imported memory back into its Claude Code memory file, so that
// Claude Code sees the change too.
//
// The file's front matter is rewritten in place (the keys the program owns replaced, every other
// line kept), the body replaced, and the new file swapped in through a temporary file and a rename.
// The new content's hash is stored so the next import does not take the program's own write for an
// outside change; a file changed outside since it was last read is first kept as a version (unless
// it already holds the memory as it is to be written: an earlier write of the same edit). Only a
// file inside Claude Code's projects folder is ever written: a memory file that is a link to a file
// elsewhere is refused. The write-back runs on the caller's thread and connection, statement by
// statement, and never fails its caller: the outcome is an event ("written_back" or
// "write_back_failed"). A rename refused with permission denied is retried for about 2.75 s,
// blocking the caller.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/store/db.h"
#include "core/store/memory.h"
#include "core/util/clock.h"

namespace cairn::intake {

// The text to put after "key: " in a front matter: the text itself when it is non-empty, starts
// with an ASCII letter or digit and holds only ASCII letters, digits, spaces, ".", "_" and "-",
// unless `force`; otherwise a JSON string (control characters escaped, everything else raw).
std::string write_front_matter_value(std::string_view text, bool force);

// The new content of a memory file: the old text's front matter with its description, name, type
// and modified lines rewritten (modified as `now` in UTC with milliseconds) and missing ones added,
// every other line kept as it was, then the memory's trimmed body. Pure.
std::string rewrite_memory_file(std::string_view old_text, const store::Memory& memory,
                                TimePoint now);

// What the write-back needs of the outside world; tests replace the rename and the sleep.
struct WriteBackOptions {
  // Claude Code's projects folder; a memory file is written only when it lies inside it.
  std::filesystem::path projects_dir;
  // Renames `from` over `to`: 0, or the errno of the failure.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// claude_projects_dir(), rename(2) and a real sleep.
WriteBackOptions system_write_back_options();

// Writes the memory (as stored after a change) back into its file when it was imported from one
// (author "import" with a source path). A missing or unreadable file is skipped without an event.
void write_back_memory(store::DbConnection& conn, const store::Memory& memory);
void write_back_memory_with(store::DbConnection& conn, const store::Memory& memory,
                            const WriteBackOptions& options);

}  // namespace cairn::intake
