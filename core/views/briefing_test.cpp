/*
 * Tests the briefing view. assemble_briefing turns BriefingInputs (project, sections of entries,
 * other projects, budget and auto-ideas flag) into text and counts. briefing_budget picks the
 * character budget from an environment variable or a stored setting, and build_briefing gathers
 * the sections from a store before assembling them. Goldens are built from the shared fragments
 * below, so a change in fixed wording shows in every test at once. The gathering tests seed a
 * temporary store through helper rows. They compare build_briefing both with hand-written output
 * and with testing::plain_briefing, the per-section statement reference, including after changes
 * made through a second connection.
 */
#include "core/views/briefing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/store/settings.h"
#include "tests/support/memory_rows.h"
#include "tests/support/plain_briefing.h"
#include "tests/support/scoped_env.h"
#include "tests/support/store_rows.h"

namespace cairn::views {
namespace {

using cairn::testing::insert_memory;
using cairn::testing::MemoryRow;
using cairn::testing::ScopedEnv;
using cairn::testing::TestStore;
using store::Memory;

// Environment variable read by briefing_budget; when it holds a usable number it wins over the
// stored briefing_chars setting.
constexpr const char* kBudgetVar = "CAIRNSTONE_BRIEFING_CHARS";

// The fixed parts of every briefing, spelled out here once so the goldens below stay readable.
const std::string kHowTo = ".\nEach line is a summary; cairn_get <id> gives the full memory.\n";
// Notice written when no entry made it into the briefing and auto ideas are on; with auto ideas
// off, kAutoOff and then kEmptyShort are written instead.
const std::string kEmptyLong =
    "\nThe cairn is empty so far. Save only the few things worth remembering with cairn_save; when "
    "the user asks you to remember something, save it with asked: true.\n";
const std::string kEmptyShort = "\nThe cairn is empty so far.\n";
// Written whenever auto ideas are off, even for a project with entries, after the header and after
// kRemoved when the project is removed.
const std::string kAutoOff =
    "Ideas are saved only on request: call cairn_save only when the user asks you to save or "
    "remember something (then with asked: true) or to generate this chat's ideas (e.g. \"Genera "
    "ideas de este chat\").\n";
// Written for a project whose hidden_at is set, between kHowTo and kAutoOff.
const std::string kRemoved =
    "The user removed this project from Cairnstone: don't save ideas here (cairn_save is refused) "
    "until they bring it back from the app (Settings, \"Removed from Cairnstone\").\n";
// Appended to the header line of a private project, after its topics and before kHowTo.
const std::string kPrivate = ". This project is PRIVATE: save only with scope \"project\"";
const std::string kOthers = "\n## Other projects you can search (cairn_search)\n";
const std::string kClose = "</cairn-stone>";
// Three UTF-8 bytes that count as one character; ascii_and_ellipsis_chars relies on this length.
const std::string kEllipsis = "\xE2\x80\xA6";

// Line standing in for n entries of a section that did not fit the budget, with the ellipsis right
// before "and".
std::string more(int n) {
  return "- " + kEllipsis + "and " + std::to_string(n) + " more (cairn_search to find them)\n";
}

// Text of exactly `size` bytes: the prefix padded with dots.
std::string padded(const std::string& prefix, size_t size) {
  // resize pads with dots when the prefix is shorter and cuts it when longer, so the result is
  // always exactly size bytes; padded("g1", 5) gives "g1...".
  std::string out = prefix;
  out.resize(size, '.');
  return out;
}

BriefingEntry entry(std::string id, std::string name, std::string summary,
                    std::string type = "user") {
  // BriefingEntry holds type before summary, so the parameters are reordered here; type defaults
  // to user so most goldens read "[user]".
  return {std::move(id), std::move(name), std::move(type), std::move(summary)};
}

BriefingInputs demo_inputs() {
  BriefingInputs in;
  in.project.id = 1;
  in.project.root = "/work/demo";
  in.project.name = "demo";
  return in;
}

std::string demo_header() {
  // Header of a public project without topics; kHowTo begins with the period that ends this header
  // line.
  return "<cairn-stone>\nCairnstone briefing. Current project: demo (/work/demo)" + kHowTo;
}

// Counts the characters of text that holds only ASCII and "…".
uint64_t ascii_and_ellipsis_chars(const std::string& text) {
  uint64_t ellipses = 0;
  // The search resumes three bytes on, past the ellipsis just found, so no match is counted twice.
  for (size_t at = text.find("\xE2\x80\xA6"); at != std::string::npos;
       at = text.find("\xE2\x80\xA6", at + 3)) {
    ++ellipses;
  }
  // Each ellipsis is three bytes but one character, so two bytes per ellipsis come off: 100 ASCII
  // bytes plus one ellipsis are 103 bytes and 101 characters.
  return text.size() - 2 * ellipses;
}

// ---- Assembly ----

TEST(BriefingAssembly, EmptyProjectWritesTheEmptyNoticeForEachAutoIdeasSetting) {
  struct Case {
    const char* name;
    bool auto_ideas;
    std::string expected;
  };
  // Both cases carry a Global section with no entries; an empty section prints no heading, so the
  // text goes straight from the header to the notice.
  const Case cases[] = {
      {"auto on", true, demo_header() + kEmptyLong + kClose},
      {"auto off", false, demo_header() + kAutoOff + kEmptyShort + kClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BriefingInputs in = demo_inputs();
    in.auto_ideas = c.auto_ideas;
    in.sections.push_back({"Global: applies to every project", {}});
    const Briefing b = assemble_briefing(in);
    EXPECT_EQ(b.text, c.expected);
    EXPECT_EQ(b.chars, c.expected.size());
    // tokens is chars divided by four, rounded down.
    EXPECT_EQ(b.tokens, c.expected.size() / 4);
    EXPECT_EQ(b.included, 0u);
    EXPECT_EQ(b.omitted, 0u);
    // The inputs leave budget unset, so the default is reported.
    EXPECT_EQ(b.budget, kDefaultBriefingBudget);
  }
}

TEST(BriefingAssembly, OtherProjectsReplaceTheEmptyNotice) {
  BriefingInputs in = demo_inputs();
  // With other projects to list, no empty notice is written even though no entry is included;
  // names keep the given order, each followed by its count.
  in.others = {{"alpha", 3}, {"beta", 1}};
  const Briefing b = assemble_briefing(in);
  EXPECT_EQ(b.text, demo_header() + kOthers + "alpha (3), beta (1)\n" + kClose);
}

TEST(BriefingAssembly, SpentBudgetLeavesHeadingsWithMoreLines) {
  // Each global line is 100 bytes: "- gN [user] (mglob00N): " is 25, the description 75.
  BriefingInputs in = demo_inputs();
  in.budget = 500;
  std::vector<BriefingEntry> global;
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    global.push_back(entry("mglob00" + n, "g" + n, padded("Global idea " + n, 75)));
  }
  in.sections.push_back({"Global: applies to every project", global});
  in.sections.push_back(
      {"This project: demo",
       {entry("mproj001", "p1", "short", "project"), entry("mproj002", "p2", "short", "project")}});
  // g1 is shown already; g5 was left out above and is left out again here.
  in.sections.push_back({"Shared with this project (ideas the user shared from other projects)",
                         {global[0], global[4]}});
  // Everything here is shown already: no trace of the section.
  in.sections.push_back(
      {"Connected project other (the user joined it to this one)", {global[1], global[2]}});
  // A section with no entries leaves no heading at all.
  in.sections.push_back({"Topic: empty", {}});

  const std::string expected =
      demo_header() + "\n## Global: applies to every project\n" +
      "- g1 [user] (mglob001): " + padded("Global idea 1", 75) + "\n" +
      "- g2 [user] (mglob002): " + padded("Global idea 2", 75) + "\n" +
      "- g3 [user] (mglob003): " + padded("Global idea 3", 75) + "\n" +
      "- g4 [user] (mglob004): " + padded("Global idea 4", 75) + "\n" + more(2) +
      "\n## This project: demo\n" + more(2) +
      "\n## Shared with this project (ideas the user shared from other projects)\n" + more(1) +
      kClose;
  const Briefing b = assemble_briefing(in);
  EXPECT_EQ(b.text, expected);
  // omitted counts g5 twice, once in Global and once in the shared section, next to g6 and the two
  // project lines, for 5; entries already shown elsewhere are in neither count.
  EXPECT_EQ(b.included, 4u);
  EXPECT_EQ(b.omitted, 5u);
  EXPECT_EQ(b.budget, 500u);
  // chars counts characters, not bytes: each of the three ellipses in the more lines counts once.
  EXPECT_EQ(b.chars, ascii_and_ellipsis_chars(expected));
}

TEST(BriefingAssembly, LineThatReachesTheBudgetExactlyIsWritten) {
  // The section text is "\n## S\n" (6 bytes) and then one line of 11 + 1 + 4 + 2 + summary bytes.
  struct Case {
    const char* name;
    size_t summary_size;
    bool written;
  };
  const Case cases[] = {
      {"one byte under", 475, true},
      {"exactly the budget", 476, true},
      {"one byte over", 477, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BriefingInputs in = demo_inputs();
    in.budget = 500;
    const std::string summary = padded("s", c.summary_size);
    in.sections.push_back({"S", {entry("m1", "n", summary)}});
    const Briefing b = assemble_briefing(in);
    const std::string body = c.written ? "- n [user] (m1): " + summary + "\n" : more(1);
    // When the only entry is dropped nothing is included, so the empty notice still follows the
    // section's more line.
    EXPECT_EQ(b.text, demo_header() + "\n## S\n" + body + (c.written ? "" : kEmptyLong) + kClose);
    EXPECT_EQ(b.included, c.written ? 1u : 0u);
    EXPECT_EQ(b.omitted, c.written ? 0u : 1u);
  }
}

TEST(BriefingAssembly, OtherProjectsListIsCutToWholeEntriesBeyond800Bytes) {
  // Entries "{name} (1)" of 98 bytes joined by ", ": seven of them plus a last one of `last` bytes.
  auto entries = [](size_t last) {
    std::vector<OtherProject> others;
    for (int i = 0; i < 7; ++i) others.push_back({padded("p" + std::to_string(i), 94), 1});
    others.push_back({padded("last", last - 4), 1});
    return others;
  };
  // Seven entries joined make 7 * 98 + 6 * 2 = 698 bytes; a separator and a last entry of 100
  // bytes bring the list to 800.
  std::string seven;
  for (int i = 0; i < 7; ++i)
    seven += (i ? ", " : "") + padded("p" + std::to_string(i), 94) + " (1)";
  std::string a399;
  // 399 two-byte letters, 798 bytes; with the leading "a" and one more letter the single entry is
  // 801 bytes.
  for (int i = 0; i < 399; ++i) a399 += "\xC3\xA9";

  struct Case {
    const char* name;
    std::vector<OtherProject> others;
    std::string list;
  };
  // At 801 bytes the last entry is dropped whole and ", …" closes the list after the seventh; at
  // 800 nothing is cut.
  const Case cases[] = {
      {"exactly 800 bytes stay whole", entries(100), seven + ", " + padded("last", 96) + " (1)"},
      {"801 bytes end after the last whole entry", entries(101), seven + ", \xE2\x80\xA6"},
      // "a" then 400 two-byte letters: byte 800 falls inside a letter, and there is no ", ".
      {"one long entry is cut at a character boundary",
       {{"a" + a399 + "\xC3\xA9", 1}},
       "a" + a399 + ", \xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BriefingInputs in = demo_inputs();
    in.others = c.others;
    EXPECT_EQ(assemble_briefing(in).text, demo_header() + kOthers + c.list + "\n" + kClose);
  }
}

// ---- Budget ----

TEST(BriefingBudget, VariableOverSettingParsedAndClamped) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> setting;
    uint64_t expected;
  };
  // The variable accepts one optional leading plus and decimal digits only. Blanks, a minus, hex,
  // letters, an empty value and numbers beyond 64 bits make it unusable, and then the default 6000
  // applies, not the setting. A value that is not UTF-8 is instead treated as unset, so the
  // setting is used. Any parsed number is clamped to 500..8000: the largest 64-bit value gives
  // 8000, while twenty nines, which overflow, give 6000. The setting is parsed and clamped the
  // same way, "+100" giving 500.
  const Case cases[] = {
      {"plus sign", "+7000", "4000", 7000},
      {"trailing blank", "7000 ", "4000", 6000},
      {"leading blank", " 7000", "4000", 6000},
      {"minus", "-5", "4000", 6000},
      {"empty", "", "4000", 6000},
      {"letters", "abc", "4000", 6000},
      {"two plus signs", "++7000", "4000", 6000},
      {"plus alone", "+", "4000", 6000},
      {"hex", "0x1000", "4000", 6000},
      {"twenty nines overflow", "99999999999999999999", "4000", 6000},
      {"largest 64-bit value", "18446744073709551615", std::nullopt, 8000},
      {"below the floor", "100", std::nullopt, 500},
      {"zero", "0", std::nullopt, 500},
      {"above the ceiling", "99999", std::nullopt, 8000},
      {"floor itself", "500", std::nullopt, 500},
      {"ceiling itself", "8000", std::nullopt, 8000},
      {"leading zeros", "0004000", std::nullopt, 4000},
      {"not UTF-8 falls back to the setting", "\xFF", "4000", 4000},
      {"unset and no setting", std::nullopt, std::nullopt, 6000},
      {"unset uses the setting", std::nullopt, "4000", 4000},
      {"setting clamped", std::nullopt, "+100", 500},
      {"setting unparsable", std::nullopt, "lots", 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store per case, so a setting from one case cannot reach the next.
    TestStore db;
    if (c.setting) {
      ASSERT_TRUE(store::set_setting(db.conn, "briefing_chars", *c.setting).ok());
    }
    ScopedEnv env;
    // A nullopt variable is the table's unset case.
    env.set(kBudgetVar, c.variable);
    EXPECT_EQ(briefing_budget(db.conn), c.expected);
  }
}

TEST(BriefingBudget, UnreadableSettingGivesTheDefault) {
  TestStore db;
  // The value is inserted as a blob literal rather than text; it gives the default, just as an
  // unparsable text does.
  db.exec("INSERT INTO settings (key, value) VALUES ('briefing_chars', x'34303030')");
  ScopedEnv env;
  env.unset(kBudgetVar);
  EXPECT_EQ(briefing_budget(db.conn), kDefaultBriefingBudget);
}

// ---- Gathering ----

void add_project(TestStore& db, int64_t id, const std::string& name, bool is_private = false,
                 bool hidden = false, const std::vector<std::string>& topics = {}) {
  // A set hidden_at marks the project as removed from the app; a null one keeps it listed.
  std::optional<std::string> hidden_at;
  if (hidden) hidden_at = "2026-02-01T00:00:00Z";
  db.run(
      "INSERT INTO projects (id, root, name, private, created_at, hidden_at) "
      "VALUES (?1, ?2, ?3, ?4, '2026-01-01T00:00:00Z', ?5)",
      id, "/work/" + name, name, is_private ? 1 : 0, hidden_at);
  // Each topic goes into project_topics; the header lists them and each becomes a Topic section
  // when it has entries.
  for (const std::string& t : topics) {
    db.run("INSERT INTO project_topics (project_id, topic) VALUES (?1, ?2)", id, t);
  }
}

MemoryRow row(std::string id, std::string scope, std::optional<int64_t> project_id,
              std::optional<std::string> topic = std::nullopt) {
  MemoryRow m;
  // Name and description derive from the id so line_of can rebuild the expected line from the id
  // alone; the description is the summary the briefing shows.
  m.name = "name " + id;
  m.description = "about " + id;
  m.id = std::move(id);
  m.scope = std::move(scope);
  m.project_id = project_id;
  m.topic = std::move(topic);
  return m;
}

std::string line_of(const std::string& id, const std::string& type = "user") {
  // Matches the row() defaults: row("mp_own", ...) gives "- name mp_own [user] (mp_own): about
  // mp_own".
  return "- name " + id + " [" + type + "] (" + id + "): about " + id + "\n";
}

Briefing build(TestStore& db, int64_t project_id) {
  auto project = store::load_project_summary(db.conn, project_id);
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a helper that returns a value; on
  // failure an empty Briefing comes back and the caller's comparison fails too.
  EXPECT_TRUE(project.ok()) << project.error().text();
  auto built = build_briefing(db.conn, *project);
  EXPECT_TRUE(built.ok()) << built.error().text();
  return built.ok() ? *built : Briefing{};
}

class BriefingBuild : public ::testing::Test {
 protected:
  // Clears the budget variable so a value in the process environment cannot move the default
  // budget the goldens assume.
  BriefingBuild() { env_.unset(kBudgetVar); }
  TestStore db;

 private:
  ScopedEnv env_;
};

TEST_F(BriefingBuild, SectionsComeInOrderWithTheirFilters) {
  add_project(db, 1, "demo");
  add_project(db, 2, "other");
  add_project(db, 3, "secret", /*is_private=*/true);
  // Global: pinned first, then by use count, then by the latest update.
  MemoryRow g_old = row("mg_old", "global", std::nullopt);
  g_old.use_count = 5;
  // Same use count as g_old but a later update, so it comes first of the two; its project 2 is
  // public, so a global idea attached to it still shows.
  MemoryRow g_new = row("mg_new", "global", 2);
  g_new.use_count = 5;
  g_new.updated_at = "2026-03-01T00:00:00Z";
  MemoryRow g_pinned = row("mg_pin", "global", 2);
  // Pinned sorts first even with the default use count.
  g_pinned.status = "pinned";
  MemoryRow g_used = row("mg_used", "global", std::nullopt);
  g_used.use_count = 9;
  for (const auto& m : {g_old, g_new, g_pinned, g_used}) insert_memory(db.conn, m);
  // Left out everywhere: proposals, discarded ideas, and a private project's other than our own.
  MemoryRow g_new_status = row("mg_prop", "global", std::nullopt);
  g_new_status.status = "new";
  MemoryRow g_archived = row("mg_arch", "global", std::nullopt);
  g_archived.status = "archived";
  insert_memory(db.conn, g_new_status);
  insert_memory(db.conn, g_archived);
  // A global idea owned by private project 3 is left out of project 1's briefing.
  insert_memory(db.conn, row("mg_secret", "global", 3));
  // This project: its own project ideas, but not those imported from memory files.
  insert_memory(db.conn, row("mp_own", "project", 1));
  MemoryRow imported = row("mp_imp", "project", 1);
  // Marked as imported, so it is left out of This project.
  imported.author = "import";
  insert_memory(db.conn, imported);
  // Belongs to project 2, so it only adds to project 2's count in the other-projects list.
  insert_memory(db.conn, row("mp_other", "project", 2));
  // Shared in: from a public project, not from a private one.
  insert_memory(db.conn, row("ms_pub", "project", 2));
  insert_memory(db.conn, row("ms_priv", "project", 3));
  // Both are shared into project 1, but only ms_pub shows: a share from private project 3 is
  // dropped.
  db.run(
      "INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES "
      "('ms_pub', 1, '2026-01-01T00:00:00Z'), ('ms_priv', 1, '2026-01-01T00:00:00Z')");

  const std::string expected =
      "<cairn-stone>\nCairnstone briefing. Current project: demo (/work/demo)" + kHowTo +
      "\n## Global: applies to every project\n" + line_of("mg_pin") + line_of("mg_used") +
      line_of("mg_new") + line_of("mg_old") + "\n## This project: demo\n" + line_of("mp_own") +
      "\n## Shared with this project (ideas the user shared from other projects)\n" +
      line_of("ms_pub") + kOthers + "other (4)\n" + kClose;
  const Briefing b = build(db, 1);
  EXPECT_EQ(b.text, expected);
  // Six lines: four global, mp_own and ms_pub.
  EXPECT_EQ(b.included, 6u);
  EXPECT_EQ(b.omitted, 0u);
  EXPECT_EQ(b.budget, kDefaultBriefingBudget);
}

TEST_F(BriefingBuild, SummaryIsTheDescriptionElseTheClippedBody) {
  const std::string x140(140, 'x');
  std::string e140;
  for (int i = 0; i < 140; ++i) e140 += "\xC3\xA9";  // é
  struct Case {
    const char* name;
    std::string description;
    std::string body;
    std::string summary;
  };
  // A non-empty description is used as is, line feeds included; otherwise the body is the summary,
  // each line feed turned into a blank, clipped to 140 characters with an ellipsis when longer.
  // The two-byte and NUL cases show the clip counts characters, not bytes.
  const Case cases[] = {
      {"description wins", "Use tabs", "ignored body", "Use tabs"},
      {"description keeps its line feed", "first\nsecond", "", "first\nsecond"},
      {"body line feeds become blanks", "", "a\nb\n", "a b "},
      {"carriage returns stay", "", "a\r\nb", "a\r b"},
      {"140 characters whole", "", x140, x140},
      {"141 characters clipped", "", x140 + "y", x140 + kEllipsis},
      {"characters, not bytes", "", e140 + "\xC3\xA9", e140 + kEllipsis},
      {"a line feed beyond the cut", "", x140 + "\nmore", x140 + kEllipsis},
      {"a NUL is a character", "", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"nothing at all", "", "", ""},
  };
  add_project(db, 1, "demo");
  for (size_t i = 0; i < std::size(cases); ++i) {
    MemoryRow m = row("m" + std::to_string(i), "global", std::nullopt);
    m.description = cases[i].description;
    m.body = cases[i].body;
    // Higher use counts sort first, so cases[0] gets the largest count and the Global section
    // follows the table order.
    m.use_count = static_cast<int64_t>(std::size(cases) - i);  // listed in table order
    insert_memory(db.conn, m);
  }
  // The memory record's own line, and the line build_briefing reads from the database.
  std::string lines;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Memory m;
    m.id = "m" + std::to_string(i);
    m.name = "name " + m.id;
    m.type = "user";
    m.description = c.description;
    m.body = c.body;
    // Checks briefing_entry on a record in memory; the same summary must then appear in the line
    // read back from the store.
    EXPECT_EQ(briefing_entry(m), (BriefingEntry{m.id, m.name, "user", c.summary}));
    lines += "- " + m.name + " [user] (" + m.id + "): " + c.summary + "\n";
  }
  EXPECT_EQ(build(db, 1).text,
            "<cairn-stone>\nCairnstone briefing. Current project: demo "
            "(/work/demo)" +
                kHowTo + "\n## Global: applies to every project\n" + lines + kClose);
}

TEST_F(BriefingBuild, PrivateRemovedProjectWithTopics) {
  // Private and removed, with topics given out of order; the header and the Topic sections list
  // them as it's, rust.
  add_project(db, 1, "secret", /*is_private=*/true, /*hidden=*/true, {"rust", "it's"});
  add_project(db, 2, "other");
  add_project(db, 3, "closed", /*is_private=*/true);
  // From public project 2, so it shows under the it's topic.
  insert_memory(db.conn, row("mt_apos", "topic", 2, "it's"));
  // A topic idea with no project shows to any project that has the topic.
  insert_memory(db.conn, row("mt_rust", "topic", std::nullopt, "rust"));
  // Owned by a private project other than this one, so left out even though rust matches.
  insert_memory(db.conn, row("mt_closed", "topic", 3, "rust"));
  // Topic "its" does not match "it's": topics compare as exact text.
  insert_memory(db.conn, row("mt_like", "topic", 2, "its"));
  insert_memory(db.conn, row("mp_own", "project", 1));
  // Another project linked to a private one never shows as connected.
  db.run("INSERT INTO project_links (a, b, created_at) VALUES (1, 2, '2026-01-01T00:00:00Z')");
  // With auto ideas off, kAutoOff is written even though the project has entries.
  ASSERT_TRUE(store::set_setting(db.conn, "auto_ideas", "off").ok());

  // The header carries the topics and kPrivate, then kHowTo, kRemoved and kAutoOff; topic sections
  // come before This project, and other (2) counts mt_apos and mt_like.
  const std::string expected =
      "<cairn-stone>\nCairnstone briefing. Current project: secret (/work/secret). Topics: it's, "
      "rust" +
      kPrivate + kHowTo + kRemoved + kAutoOff + "\n## Topic: it's\n" + line_of("mt_apos") +
      "\n## Topic: rust\n" + line_of("mt_rust") + "\n## This project: secret\n" +
      line_of("mp_own") + kOthers + "other (2)\n" + kClose;
  EXPECT_EQ(build(db, 1).text, expected);
}

TEST_F(BriefingBuild, TopicWithQuoteOrNulIsMatchedAsData) {
  // A topic is bound, never spliced into the statement: a quote cannot end the literal and a NUL
  // cannot cut the statement short.
  const std::string nul_topic("a\0b", 3);
  for (const std::string& topic : {std::string("x' OR '1'='1"), nul_topic}) {
    SCOPED_TRACE(topic);
    TestStore store;
    // A new store per topic, so the two runs share no rows.
    add_project(store, 1, "demo", false, false, {topic});
    insert_memory(store.conn, row("mt_hit", "topic", std::nullopt, topic));
    // Must stay out: had the topic been spliced into the statement, the injected OR would make
    // every topic idea match.
    insert_memory(store.conn, row("mt_miss", "topic", std::nullopt, "x"));
    const std::string expected =
        "<cairn-stone>\nCairnstone briefing. Current project: demo "
        "(/work/demo). Topics: " +
        topic + kHowTo + "\n## Topic: " + topic + "\n" + line_of("mt_hit") + kClose;
    EXPECT_EQ(build(store, 1).text, expected);
  }
}

TEST_F(BriefingBuild, MemoryInTopicAndConnectedSectionIsPrintedOnce) {
  add_project(db, 1, "demo", false, false, {"sql"});
  add_project(db, 2, "linked");
  // Project 3 links only to project 2, yet it shows as connected to project 1 through it.
  add_project(db, 3, "Alpha");  // joined through "linked"; sorts first
  db.run(
      "INSERT INTO project_links (a, b, created_at) VALUES (1, 2, '2026-01-01T00:00:00Z'), "
      "(2, 3, '2026-01-01T00:00:00Z')");
  // Belongs to linked project 2 and carries topic sql; printed under Topic: sql and not again
  // under linked.
  MemoryRow both = row("mt_both", "topic", 2, "sql");
  both.use_count = 3;
  insert_memory(db.conn, both);
  insert_memory(db.conn, row("mp_linked", "project", 2));
  // A global idea from a linked project is printed in Global only.
  insert_memory(db.conn, row("mg_linked", "global", 2));
  MemoryRow alpha_new = row("ma_new", "project", 3);
  // A later update than ma_old, so listed first in Alpha's section.
  alpha_new.updated_at = "2026-02-01T00:00:00Z";
  insert_memory(db.conn, alpha_new);
  MemoryRow alpha_old = row("ma_old", "project", 3);
  alpha_old.type = "feedback";
  insert_memory(db.conn, alpha_old);

  // Connected sections follow the topics, ordered by project name with Alpha before linked; the
  // other-projects list counts all three of linked's accepted ideas, including the two printed
  // elsewhere.
  const std::string expected =
      "<cairn-stone>\nCairnstone briefing. Current project: demo (/work/demo). Topics: sql" +
      kHowTo + "\n## Global: applies to every project\n" + line_of("mg_linked") +
      "\n## Topic: sql\n" + line_of("mt_both") +
      "\n## Connected project Alpha (the user joined it to this one)\n" + line_of("ma_new") +
      line_of("ma_old", "feedback") +
      "\n## Connected project linked (the user joined it to this one)\n" + line_of("mp_linked") +
      kOthers + "Alpha (2), linked (3)\n" + kClose;
  const Briefing b = build(db, 1);
  EXPECT_EQ(b.text, expected);
  // Five lines, each memory counted once: mg_linked, mt_both, ma_new, ma_old and mp_linked.
  EXPECT_EQ(b.included, 5u);
}

// Twelve projects (private, removed, with topics, linked), 600 memories of every scope, status
// and author, shares. No two memories share an update time, so the order has no ties.
void fill_random_store(TestStore& db) {
  // Fixed seed, so every run builds the same store and a failure can be reproduced.
  std::mt19937 rng(20260301);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> topics = {"rust", "sql", "it's", "web", "ops"};
  // Every fifth project is private and project 7 is removed; each topic goes to a project with
  // chance one in three.
  for (int p = 1; p <= 12; ++p) {
    std::vector<std::string> own;
    for (const std::string& t : topics) {
      if (pick(3) == 0) own.push_back(t);
    }
    add_project(db, p, "project " + std::to_string(p), /*is_private=*/p % 5 == 0,
                /*hidden=*/p == 7, own);
  }
  // Links are stored smaller id first, OR IGNORE drops a pair drawn twice, and a self link is
  // skipped.
  for (int l = 0; l < 10; ++l) {
    const int a = 1 + pick(12), b = 1 + pick(12);
    if (a == b) continue;
    db.run("INSERT OR IGNORE INTO project_links (a, b, created_at) VALUES (?1, ?2, 't')",
           std::min(a, b), std::max(a, b));
  }
  std::vector<int> steps(600);
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<int>(i);
  // A shuffled permutation of 0..599 gives each memory its own minute, hour steps[i] / 60 and
  // minute steps[i] % 60, so no two updated_at values tie.
  std::shuffle(steps.begin(), steps.end(), rng);
  const char* kScopes[] = {"global", "topic", "project", "project"};
  const char* kStatuses[] = {"reviewed", "reviewed", "pinned", "new", "archived"};
  const char* kTypes[] = {"user", "feedback", "project", "reference"};
  for (int i = 0; i < 600; ++i) {
    MemoryRow m;
    m.id = fmt::format("m{:04}", i);
    m.name = fmt::format("idea {}", i);
    // One description in four is empty so the body fallback is used; bodies of up to 199 b's plus
    // "\nend" carry a line feed and sometimes cross the 140-character clip.
    m.description =
        pick(4) == 0 ? "" : fmt::format("about idea {} {}", i, std::string(pick(60), 'd'));
    m.body = std::string(static_cast<size_t>(pick(200)), 'b') + "\nend";
    m.type = kTypes[pick(4)];
    m.scope = kScopes[pick(4)];
    // One topic idea in ten has no topic.
    if (m.scope == "topic" && pick(10) != 0) m.topic = topics[static_cast<size_t>(pick(5))];
    // Non-global ideas get a project seven times in eight, global ones seven times in sixteen.
    if (m.scope != "global" || pick(2) == 0) {
      if (pick(8) != 0) m.project_id = 1 + pick(12);
    }
    m.status = kStatuses[pick(5)];
    m.author = pick(4) == 0 ? "import" : "claude";
    m.use_count = pick(3) == 0 ? 0 : pick(6);
    m.updated_at = fmt::format("2026-01-01T{:02}:{:02}:00Z", steps[i] / 60, steps[i] % 60);
    insert_memory(db.conn, m);
  }
  // Up to 80 shares; a pair drawn twice is ignored.
  for (int s = 0; s < 80; ++s) {
    db.run(
        "INSERT OR IGNORE INTO memory_shares (memory_id, project_id, created_at) VALUES "
        "(?1, ?2, 't')",
        fmt::format("m{:04}", pick(600)), 1 + pick(12));
  }
}

// build_briefing against the section statements for every project at several budgets.
void expect_agrees_with_statements(TestStore& db) {
  // The floor, a middle value and the ceiling of the budget range, so both cut and uncut sections
  // get compared.
  for (const char* budget : {"500", "1500", "8000"}) {
    ScopedEnv env;
    env.set("CAIRNSTONE_BRIEFING_CHARS", budget);
    for (int p = 1; p <= 12; ++p) {
      SCOPED_TRACE(fmt::format("budget {}, project {}", budget, p));
      auto project = store::load_project_summary(db.conn, p);
      ASSERT_TRUE(project.ok());
      auto fast = build_briefing(db.conn, *project);
      auto plain = testing::plain_briefing(db.conn, *project);
      ASSERT_TRUE(fast.ok()) << fast.error().text();
      ASSERT_TRUE(plain.ok()) << plain.error().text();
      // Text compared first for a readable diff; the whole Briefing then also checks counts and
      // budget.
      EXPECT_EQ(fast->text, plain->text);
      EXPECT_EQ(*fast, *plain);
    }
  }
}

TEST_F(BriefingBuild, OnePassAgreesWithTheSectionStatements) {
  // build_briefing reads the table once and sorts the sections itself; the section statements
  // are the reference.
  fill_random_store(db);
  expect_agrees_with_statements(db);
}

TEST_F(BriefingBuild, KeptPassFollowsChangesFromAnyConnection) {
  // The pass over the memories is kept on the connection between briefings; every change, made
  // through this connection or committed by another (the sibling's hooks, the sync), must show in
  // the next briefing.
  fill_random_store(db);
  // A second connection on the same database file, for changes this connection did not make.
  auto other = store::open_database(db.dir.path());
  ASSERT_TRUE(other.ok()) << other.error().text();
  struct Change {
    const char* name;
    bool other_connection;
    const char* sql;
  };
  const Change changes[] = {
      {"a longer description", false,
       "UPDATE memories SET description = description || ' and much more besides' WHERE id IN "
       "('m0001', 'm0002', 'm0003', 'm0010', 'm0020')"},
      {"use counts reorder the sections", true,
       "UPDATE memories SET use_count = 9 WHERE seq % 7 = 0"},
      {"a new global idea", true,
       "INSERT INTO memories (id, name, description, type, scope, status, author, created_at, "
       "updated_at) VALUES ('zz_new', 'late idea', 'said late', 'user', 'global', 'pinned', "
       "'claude', '2026-02-01T00:00:00Z', '2026-02-01T00:00:00Z')"},
      {"a project made private", true, "UPDATE projects SET private = 1 WHERE id = 2"},
      {"a project removed", false,
       "UPDATE projects SET hidden_at = '2026-03-01T00:00:00Z' WHERE id = 3"},
      {"a share", true,
       "INSERT OR IGNORE INTO memory_shares (memory_id, project_id, created_at) "
       "SELECT id, 4, 't' FROM memories WHERE scope = 'project' AND project_id = 6"},
      {"ideas archived", true, "UPDATE memories SET status = 'archived' WHERE seq % 5 = 1"},
      {"only the event log and a chat", true,
       "INSERT INTO events (at, kind, detail) VALUES ('2026-05-01T00:00:00Z', 'briefing', 'x'); "
       "INSERT INTO sessions (id, started_at) VALUES ('s-late', '2026-05-01T00:00:00Z')"},
      {"an idea moved to a topic", false,
       "UPDATE memories SET scope = 'topic', topic = 'rust', updated_at = '2026-04-01T00:00:00Z' "
       "WHERE seq % 11 = 3"},
  };
  // Checked once before any change, so a kept pass already exists when the first change lands.
  expect_agrees_with_statements(db);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // Each change runs on the connection the table names for it.
    sql::Connection& conn = c.other_connection ? *other : db.conn;
    ASSERT_TRUE(conn.exec(c.sql).ok()) << c.sql;
    // Every change is followed by a full comparison at all three budgets for all twelve projects.
    expect_agrees_with_statements(db);
  }
}

TEST_F(BriefingBuild, PassAfterAnotherConnectionsCommitGivesBackTheMapLimit) {
  // The pass after another connection's commit reads with SQLite's map of the file turned off;
  // the connection's limit must come back whether the pass succeeds or fails, or every later
  // read on it would go without the map.
  fill_random_store(db);
  auto other = store::open_database(db.dir.path());
  ASSERT_TRUE(other.ok()) << other.error().text();
  auto map_limit = [&] {
    return db.conn.query_row("PRAGMA mmap_size", [](const sql::Row& r) { return r.get_int(0); })
        .value();
  };
  const int64_t limit = map_limit();
  // A positive limit is required, or a limit left at zero could not be told from one given back.
  ASSERT_GT(limit, 0);
  auto project = store::load_project_summary(db.conn, 1);
  ASSERT_TRUE(project.ok()) << project.error().text();
  // A first build before the other connection commits, so each case below builds right after a
  // foreign commit.
  ASSERT_TRUE(build_briefing(db.conn, *project).ok());
  struct Case {
    const char* name;
    const char* sql;
    bool builds;
  };
  const Case cases[] = {
      {"an event logged", "INSERT INTO events (at, kind) VALUES ('2026-05-01T00:00:00Z', 'x')",
       true},
      {"an accepted idea's update time no longer a text",
       "UPDATE memories SET updated_at = X'35' WHERE seq = (SELECT MIN(seq) FROM memories WHERE "
       "status IN ('reviewed', 'pinned'))",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(other->exec(c.sql).ok()) << c.sql;
    auto built = build_briefing(db.conn, *project);
    EXPECT_EQ(built.ok(), c.builds);
    EXPECT_EQ(map_limit(), limit);
    if (built.ok()) {
      auto plain = testing::plain_briefing(db.conn, *project);
      ASSERT_TRUE(plain.ok()) << plain.error().text();
      // When it builds, the result must also agree with the reference.
      EXPECT_EQ(*built, *plain);
    }
  }
}

TEST_F(BriefingBuild, PassReadInARolledBackTransactionIsNotKept) {
  // A briefing built inside a caller's transaction sees its uncommitted rows; once that
  // transaction is rolled back no later briefing may show them.
  fill_random_store(db);
  const Briefing before = build(db, 1);
  // IMMEDIATE takes the write lock at once; the inserted row stays uncommitted while the next
  // briefing is built.
  db.exec("BEGIN IMMEDIATE");
  db.exec(
      "INSERT INTO memories (id, name, description, type, scope, status, author, created_at, "
      "updated_at, use_count) VALUES ('zz_tx', 'in a transaction', 'never kept', 'user', "
      "'global', 'pinned', 'claude', '2026-02-01T00:00:00Z', '2026-02-01T00:00:00Z', 99)");
  // The pinned idea with use count 99 is visible inside the transaction.
  EXPECT_NE(build(db, 1).text.find("(zz_tx)"), std::string::npos);
  db.exec("ROLLBACK");
  // After the rollback the briefing must equal the one built before the transaction, counts
  // included.
  EXPECT_EQ(build(db, 1), before);
}

TEST_F(BriefingBuild, EmptyProjectReadsAutoIdeas) {
  struct Case {
    const char* name;
    const char* setting_sql;  // nullptr: no row
    std::string tail;
  };
  // Only the exact text off turns auto ideas off; Off and a blob value count as on.
  const Case cases[] = {
      {"absent", nullptr, kEmptyLong},
      {"off", "INSERT INTO settings VALUES ('auto_ideas', 'off')", kAutoOff + kEmptyShort},
      {"Off is not off", "INSERT INTO settings VALUES ('auto_ideas', 'Off')", kEmptyLong},
      {"unreadable counts as on", "INSERT INTO settings VALUES ('auto_ideas', x'6f6666')",
       kEmptyLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    add_project(store, 1, "demo");
    // Neither removed project 2 nor project 3, which holds only a proposal, enters the
    // other-projects list, so the empty notice is written.
    add_project(store, 2, "hidden", false, /*hidden=*/true);
    add_project(store, 3, "quiet");  // no accepted memory
    insert_memory(store.conn, row("mp_hidden", "project", 2));
    MemoryRow proposal = row("mp_quiet", "project", 3);
    proposal.status = "new";
    insert_memory(store.conn, proposal);
    if (c.setting_sql) store.exec(c.setting_sql);
    const Briefing b = build(store, 1);
    EXPECT_EQ(b.text, "<cairn-stone>\nCairnstone briefing. Current project: demo (/work/demo)" +
                          kHowTo + c.tail + kClose);
    EXPECT_EQ(b.included, 0u);
  }
}

TEST_F(BriefingBuild, FailingQueryFailsTheWholeBriefing) {
  add_project(db, 1, "demo");
  insert_memory(db.conn, row("mg", "global", std::nullopt));
  // With the table gone the whole build fails rather than leaving a section out, and the error
  // carries SQLite's message.
  db.exec("DROP TABLE memory_shares");
  auto project = store::load_project_summary(db.conn, 1);
  ASSERT_TRUE(project.ok());
  auto built = build_briefing(db.conn, *project);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text(), "no such table: memory_shares");
}

TEST(OtherSharedProjects, CountsAcceptedIdeasOfOtherPublicProjectsNewestFirst) {
  TestStore db;
  add_project(db, 1, "self");
  add_project(db, 2, "older");
  add_project(db, 3, "newer");
  add_project(db, 4, "private", /*is_private=*/true);
  add_project(db, 5, "removed", false, /*hidden=*/true);
  add_project(db, 6, "proposals only");
  auto add = [&](const std::string& id, int64_t project, const std::string& status,
                 const std::string& updated_at, const std::string& scope = "project") {
    MemoryRow m = row(id, scope, project);
    m.status = status;
    m.updated_at = updated_at;
    insert_memory(db.conn, m);
  };
  add("m1", 1, "reviewed", "2026-05-01T00:00:00Z");
  add("m2", 2, "reviewed", "2026-02-01T00:00:00Z");
  add("m3", 2, "pinned", "2026-02-02T00:00:00Z", "global");
  add("m4", 2, "new", "2026-06-01T00:00:00Z");       // not counted, not the latest
  add("m5", 2, "archived", "2026-06-01T00:00:00Z");  // the same
  add("m6", 3, "reviewed", "2026-03-01T00:00:00Z", "topic");
  add("m7", 4, "reviewed", "2026-04-01T00:00:00Z");
  add("m8", 5, "reviewed", "2026-04-01T00:00:00Z");
  add("m9", 6, "new", "2026-04-01T00:00:00Z");

  // Project 1 is the caller's own and is left out of its own list.
  auto others = other_shared_projects(db.conn, 1);
  ASSERT_TRUE(others.ok()) << others.error().text();
  // newer comes first because its latest accepted idea is later than older's, whose later new and
  // archived ideas are ignored; older counts m2 and m3 of any scope, and the private, removed and
  // proposals-only projects are absent.
  EXPECT_EQ(*others, (std::vector<OtherProject>{{"newer", 1}, {"older", 2}}));
}

TEST(BriefingSectionQuery, KeepsOwnPrivateIdeasAndBindsTheSecondValue) {
  TestStore db;
  add_project(db, 1, "mine", /*is_private=*/true);
  add_project(db, 2, "theirs", /*is_private=*/true);
  insert_memory(db.conn, row("m_mine", "topic", 1, "t"));
  insert_memory(db.conn, row("m_theirs", "topic", 2, "t"));
  insert_memory(db.conn, row("m_free", "topic", std::nullopt, "t"));
  insert_memory(db.conn, row("m_other_topic", "topic", std::nullopt, "u"));

  // The third argument is the current project, 1, bound with arg as ?2; the private filter comes
  // from query_briefing_section, not from the given condition.
  auto ids = [&](SectionArg arg) {
    std::vector<std::string> out;
    auto rows = query_briefing_section(db.conn, "m.scope = 'topic' AND m.topic = ?2", 1, arg);
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    if (rows.ok()) {
      for (const Memory& m : *rows) out.push_back(m.id);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // m_mine passes as this project's own private idea and m_free has no project; m_theirs belongs
  // to another private project and is dropped.
  EXPECT_EQ(ids(std::string_view("t")), (std::vector<std::string>{"m_free", "m_mine"}));
  EXPECT_EQ(ids(std::string_view("u")), (std::vector<std::string>{"m_other_topic"}));
  // A number bound as ?2 never equals the topic texts, and an empty SectionArg matches nothing.
  EXPECT_EQ(ids(int64_t{7}), (std::vector<std::string>{}));
  EXPECT_EQ(ids({}), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace cairn::views
