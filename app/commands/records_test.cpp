/*
 * Checks the exact JSON text of each record writer, so any change in key order, null handling or
 * escaping shows up as a string mismatch. bare_memory builds a memory whose strings need escaping
 * and whose optional members are unset, and the memory tests derive other cases from it. The other
 * tests feed several records into one JsonWriter, sometimes calling the same writer twice so a key
 * repeats, and compare the whole text in one expectation.
 */
#include "app/commands/records.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

namespace cairn::commands {
namespace {

// topic, project_id, project_name, origin_session and source_path stay unset so they must come out
// as null; the strings carry a quote, a backslash, a tab and a newline to escape, while é and 日本
// are expected to pass through unescaped.
store::Memory bare_memory() {
  store::Memory m;
  m.id = "m0a1b2c3d";
  m.name = "Quote \"it\"";
  m.description = "path C:\\x";
  m.body = "tab\there\nline é日本";
  m.type = "feedback";
  m.scope = "global";
  m.status = "new";
  m.author = "claude";
  m.created_at = "2024-05-01T10:00:00Z";
  m.updated_at = "2024-05-02T11:00:00Z";
  m.use_count = 3;
  return m;
}

// The expected text lists all sixteen keys in serialize_memory_fields order, with the five unset
// optionals as null.
TEST(Records, MemoryKeepsFieldOrderAndWritesAbsentValuesAsNull) {
  EXPECT_EQ(memory_to_json(bare_memory()),
            R"({"id":"m0a1b2c3d","name":"Quote \"it\"","description":"path C:\\x",)"
            R"("body":"tab\there\nline é日本","type":"feedback","scope":"global","topic":null,)"
            R"("project_id":null,"project_name":null,"status":"new","author":"claude",)"
            R"("origin_session":null,"source_path":null,"created_at":"2024-05-01T10:00:00Z",)"
            R"("updated_at":"2024-05-02T11:00:00Z","use_count":3})");
}

TEST(Records, MemoryWithEveryOptionalValuePresent) {
  store::Memory m = bare_memory();
  m.body = "b";
  m.topic = "rust";
  m.project_id = -7;
  m.project_name = "Alpha";
  m.origin_session = "s1";
  m.source_path = "/home/u/.claude/projects/x/memory/a.md";
  // Two copies in a list are the two objects plus '[', ',' and ']', hence twice the single size
  // plus 3; this ties the list form to the single form without spelling out the text.
  EXPECT_EQ(memory_list_to_json({m, m}).size(), 2 * memory_to_json(m).size() + 3);
  EXPECT_NE(memory_to_json(m).find(R"("topic":"rust","project_id":-7,"project_name":"Alpha",)"
                                   R"("status":"new","author":"claude","origin_session":"s1",)"
                                   R"("source_path":"/home/u/.claude/projects/x/memory/a.md")"),
            std::string::npos);
  // An empty vector yields only the brackets.
  EXPECT_EQ(memory_list_to_json({}), "[]");
}

TEST(Records, ProjectSummaryOverviewAndGroup) {
  store::ProjectOverview p;
  p.id = 4;
  p.root = "/home/u/src/app";
  p.name = "app";
  p.is_private = true;
  p.memories = 5;
  p.new_memories = 2;
  JsonWriter w;
  // A summary and then an overview of the same record go into one array, showing that the overview
  // repeats the summary's five keys in the same order; with nothing set, topics comes out as []
  // and last_seen_at as null.
  w.begin_array();
  serialize_project_summary(w, p);
  serialize_project_overview(w, p);
  // Setting topics and last_seen_at only before the third call shows that the third object picks
  // up the new values while the two already written stay as they were.
  p.topics = {"api", "rust"};
  p.last_seen_at = "2024-01-01T00:00:00Z";
  serialize_project_overview(w, p);
  w.end_array();
  EXPECT_EQ(w.text(),
            R"([{"id":4,"root":"/home/u/src/app","name":"app","private":true,"topics":[]},)"
            R"({"id":4,"root":"/home/u/src/app","name":"app","private":true,"topics":[],)"
            R"("memories":5,"new_memories":2,"last_seen_at":null},)"
            R"({"id":4,"root":"/home/u/src/app","name":"app","private":true,)"
            R"("topics":["api","rust"],"memories":5,"new_memories":2,)"
            R"("last_seen_at":"2024-01-01T00:00:00Z"}])");

  JsonWriter g;
  g.begin_array();
  // The braced values map to anchor, projects, number and name in that order, so the first group
  // has no name and expects null.
  serialize_project_group(g, store::ProjectGroup{2, {2, 5, 9}, 1, std::nullopt});
  serialize_project_group(g, store::ProjectGroup{3, {3, 4}, 2, "Backend"});
  g.end_array();
  EXPECT_EQ(g.text(), R"([{"anchor":2,"projects":[2,5,9],"number":1,"name":null},)"
                      R"({"anchor":3,"projects":[3,4],"number":2,"name":"Backend"}])");
}

TEST(Records, ConnectedProjectsSessionsAndBriefing) {
  JsonWriter w;
  w.begin_object();
  // Each writer is called once with an empty list and once with a filled list inside one object,
  // so its key appears twice; the expected text shows the writer keeps both without complaint.
  serialize_connected_projects(w, {});
  serialize_connected_projects(w, {{3, "Alpha"}, {1, "beta"}});
  serialize_project_sessions(w, {});
  // Session s1 leaves ended_at and briefing_tokens unset to check the null path, while s2 sets
  // both and gives briefing_tokens as an int64_t.
  serialize_project_sessions(
      w, {views::ProjectSession{"s1", "Fix \"it\"", "2026-01-01T00:00:00Z", std::nullopt,
                                std::nullopt, 2, 0},
          views::ProjectSession{"s2", "Chat s2", "2026-01-02T00:00:00Z", "2026-01-02T01:00:00Z",
                                int64_t{812}, 0, 5}});
  serialize_briefing(w, views::Briefing{"<cairn-stone>\n</cairn-stone>", 29, 7, 0, 3, 6000});
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"connected":[],"connected":[{"id":3,"name":"Alpha"},{"id":1,"name":"beta"}],)"
            R"("sessions":[],"sessions":[{"id":"s1","title":"Fix \"it\"","started_at":)"
            R"("2026-01-01T00:00:00Z","ended_at":null,"briefing_tokens":null,"saved":2,"used":0},)"
            R"({"id":"s2","title":"Chat s2","started_at":"2026-01-02T00:00:00Z","ended_at":)"
            R"("2026-01-02T01:00:00Z","briefing_tokens":812,"saved":0,"used":5}],)"
            R"("briefing":{"text":"<cairn-stone>\n</cairn-stone>","chars":29,"tokens":7,)"
            R"("included":0,"omitted":3,"budget":6000}})");
}

// The sort compares string_view pairs byte by byte, so uppercase "B" (0x42) comes before "a"
// (0x61) and "b"; an unordered_map input shows the order comes from that sort, not from the
// container.
TEST(Records, ChatTitlesAreWrittenInAscendingKeyOrder) {
  JsonWriter w;
  w.begin_object();
  serialize_chat_titles(w, std::unordered_map<std::string, std::string>{});
  serialize_chat_titles(w, std::unordered_map<std::string, std::string>{
                               {"b", "Second"}, {"a", "First · 2024"}, {"B", "Upper"}});
  // A std::map also works as Map, and the quotes inside its value must be escaped.
  serialize_chat_titles(w, std::map<std::string, std::string>{{"x", "\"q\""}});
  w.end_object();
  EXPECT_EQ(w.text(), R"({"chat_titles":{},"chat_titles":{"B":"Upper","a":"First · 2024",)"
                      R"("b":"Second"},"chat_titles":{"x":"\"q\""}})");
}

}  // namespace
}  // namespace cairn::commands
