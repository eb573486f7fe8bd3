// The briefing: the `<cairn-stone>` block that Claude Code receives when a session starts in a
// project (and that the project page shows), with its statistics.
//
// Claude Code reads the text verbatim, so every literal is a contract, written byte for byte. The
// block names the project, carries the notices that apply and lists one line per memory that
// applies, pinned and most used first, cut to a byte budget (lengths are UTF-8 bytes throughout).
// Building is split in two: gathering (the queries, on the caller's connection and thread, reading
// only; no outside text is ever spliced into SQL) and assemble_briefing, a pure function of the
// gathered rows. build_briefing gathers with one pass over the memories table; the section and
// other-projects statements below give the same rows one list at a time. Nothing here writes to
// the database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"
#include "core/store/projects.h"

namespace cairn::views {

inline constexpr uint64_t kDefaultBriefingBudget = 6000;
inline constexpr uint64_t kMinBriefingBudget = 500;
inline constexpr uint64_t kMaxBriefingBudget = 8000;
// The other-projects list is cut beyond this many bytes.
inline constexpr size_t kOtherProjectsLimit = 800;

// The briefing text with its statistics. Field order is the JSON order.
struct Briefing {
  std::string text;       // from "<cairn-stone>" to "</cairn-stone>", no final line feed
  uint64_t chars = 0;     // Unicode characters of text
  uint64_t tokens = 0;    // UTF-8 bytes of text / 4, rounded down
  uint64_t included = 0;  // memory lines written
  uint64_t omitted = 0;   // memory lines left out for the budget, over all sections
  uint64_t budget = 0;    // the byte budget used

  bool operator==(const Briefing&) const = default;
};

// One memory line as the briefing writes it: "- {name} [{type}] ({id}): {summary}".
struct BriefingEntry {
  std::string id;
  std::string name;
  std::string type;
  std::string summary;

  bool operator==(const BriefingEntry&) const = default;
};

// One heading with the lines of the memories its query returned, in query order.
struct BriefingSection {
  std::string heading;
  std::vector<BriefingEntry> entries;
};

// The line of a memory. Its summary is the description when there is one (line feeds kept), else
// the body's first 140 characters, then "…" when the body is longer, with line feeds turned into
// blanks.
BriefingEntry briefing_entry(const store::Memory& memory);

// Another public project that can be searched: its name and its number of accepted memories.
struct OtherProject {
  std::string name;
  int64_t count = 0;

  bool operator==(const OtherProject&) const = default;
};

// Everything the text is made from.
struct BriefingInputs {
  store::ProjectSummary project;
  bool removed = false;    // the user removed the project from Cairnstone
  bool auto_ideas = true;  // false only when the setting auto_ideas is exactly "off"
  uint64_t budget = kDefaultBriefingBudget;
  std::vector<BriefingSection> sections;  // in briefing order
  std::vector<OtherProject> others;
};

// The byte budget: $CAIRNSTONE_BRIEFING_CHARS when set to valid UTF-8, else the setting
// briefing_chars; "+"? and ASCII digits fitting 64 bits, else 6000 (an unparsable variable does
// not fall back to the setting); clamped to 500..8000. Never fails.
uint64_t briefing_budget(store::DbConnection& conn);

// Gathers the sections, notices and other projects for the project (as load_project_summary gives
// it) and assembles the text. The first failing query is returned; there is no partial text.
Result<Briefing> build_briefing(store::DbConnection& conn, const store::ProjectSummary& project);

// The text for the gathered rows; the same inputs give the same bytes.
Briefing assemble_briefing(const BriefingInputs& inputs);

// A value bound as ?2 of a section condition, for the sections that need one (a topic, a linked
// project's id).
using SectionArg = std::variant<std::monostate, int64_t, std::string_view>;

// The accepted memories matching `fragment` (an SQL condition written by this program, never from
// outside text), leaving out those of other projects that are private; pinned first, then most
// used, then most recently updated. ?1 is project_id; ?2 is `arg` when given.
Result<std::vector<store::Memory>> query_briefing_section(store::DbConnection& conn,
                                                          std::string_view fragment,
                                                          int64_t project_id,
                                                          const SectionArg& arg = {});

// Every other public, not removed project with at least one accepted memory, with that count; the
// project with the most recently updated accepted memory first.
Result<std::vector<OtherProject>> other_shared_projects(store::DbConnection& conn,
                                                        int64_t project_id);

}  // namespace cairn::views
