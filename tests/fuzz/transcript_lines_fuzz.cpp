// Transcript bytes as a crashed or foreign writer may leave them: both passes of the chat reader,
// and the usage accumulator fed line by line with nlohmann and as two byte pieces with simdjson.
// The two usage readers promise the same rows; a difference is reported as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/intake/transcripts.h"
#include "core/intake/usage_scan.h"

using cairn::intake::TranscriptAccumulator;
using cairn::intake::UsageAccumulator;
using cairn::intake::UsageJsonParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  TranscriptAccumulator chat;
  TranscriptAccumulator tail;
  UsageAccumulator by_lines(UsageJsonParser::kNlohmann);
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    chat.add_line(line);
    tail.add_tail_line(line);
    by_lines.add_line(line);
    start = end + 1;
  }
  (void)chat.summary();
  (void)tail.summary();

  // The cut between the two pieces comes from the input, so a line may span them anywhere.
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  UsageAccumulator by_bytes(UsageJsonParser::kSimdjson);
  by_bytes.add_bytes(bytes.substr(0, cut));
  by_bytes.add_bytes(bytes.substr(cut));
  by_bytes.finish_bytes();

  if (by_bytes.rows() != by_lines.rows()) {
    std::fprintf(stderr, "simdjson and nlohmann disagree on the usage rows\n");
    std::abort();
  }
  return 0;
}
