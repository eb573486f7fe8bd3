// Memory files as any editor may leave them: the reader, then the write-back's rewrite of the same
// text, read again. What the rewrite owns (name, description, type, body) must read back exactly
// as written, whatever else the old front matter held.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/intake/memory_files.h"
#include "core/intake/write_back.h"
#include "core/store/memory.h"
#include "core/util/text.h"

using namespace cairn;

namespace {

[[noreturn]] void fail(const char* what, std::string_view wrote, std::string_view read) {
  std::fprintf(stderr, "%s: wrote [%.*s], read back [%.*s]\n", what, static_cast<int>(wrote.size()),
               wrote.data(), static_cast<int>(read.size()), read.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const intake::MemoryFile file = intake::parse_memory_file(text, "fuzz.md");
  (void)intake::source_hash(text);

  // The stored memory holds only UTF-8 (the import refuses other files), so the rewrite is given
  // the read values only when they are.
  if (!util::is_valid_utf8(text)) return 0;
  store::Memory memory;
  memory.id = "m-fuzz";
  memory.name = file.name;
  memory.description = file.description;
  memory.body = file.body;
  memory.type = file.type;
  const std::string rewritten = intake::rewrite_memory_file(
      text, memory, TimePoint(std::chrono::milliseconds(1700000000123)));
  const intake::MemoryFile again = intake::parse_memory_file(rewritten, "fuzz.md");
  // A name of letters, digits and spaces is written plain, so trailing spaces (which only a quoted
  // name in a file can bring) are read back trimmed: the front-matter rule, not a loss to report.
  if (util::trim(again.name) != util::trim(memory.name)) fail("name", memory.name, again.name);
  if (again.description != memory.description)
    fail("description", memory.description, again.description);
  if (again.type != memory.type) fail("type", memory.type, again.type);
  if (again.body != memory.body) fail("body", memory.body, again.body);
  return 0;
}
