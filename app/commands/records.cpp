/*
 * Turns store, intake and view records into JSON by appending to a caller's JsonWriter, with keys
 * in a fixed order that the tests check as exact text. serialize_memory_fields is the shared core:
 * serialize_memory wraps it in braces, serialize_memory_list repeats that inside an array, and
 * serialize_memory_list_entry puts a key in front. The project summary keys come from one helper,
 * so a summary and an overview begin identically. The connected, sessions and briefing writers
 * write their own key, so the caller must already have an object open; memory_to_json and
 * memory_list_to_json build a fresh writer and return its text.
 */
#include "app/commands/records.h"

namespace cairn::commands {

void serialize_memory_fields(JsonWriter& w, const store::Memory& m) {
  // The order of these calls is the order of keys in the output, and the tests compare against it
  // character for character; the tests expect unset optional members such as topic to come out as
  // null.
  w.field("id", m.id)
      .field("name", m.name)
      .field("description", m.description)
      .field("body", m.body)
      .field("type", m.type)
      .field("scope", m.scope)
      .field("topic", m.topic)
      .field("project_id", m.project_id)
      .field("project_name", m.project_name)
      .field("status", m.status)
      .field("author", m.author)
      .field("origin_session", m.origin_session)
      .field("source_path", m.source_path)
      .field("created_at", m.created_at)
      .field("updated_at", m.updated_at)
      .field("use_count", m.use_count);
}

void serialize_memory(JsonWriter& w, const store::Memory& m) {
  w.begin_object();
  serialize_memory_fields(w, m);
  w.end_object();
}

void serialize_memory_list(JsonWriter& w, const std::vector<store::Memory>& list) {
  w.begin_array();
  for (const store::Memory& m : list) serialize_memory(w, m);
  w.end_array();
}

// Only the key and the array are written; nothing here opens or closes the surrounding object.
void serialize_memory_list_entry(JsonWriter& w, std::string_view key,
                                 const std::vector<store::Memory>& list) {
  w.key(key);
  serialize_memory_list(w, list);
}

namespace {
// Both the summary and the overview call this, so they start with the same five keys; topics goes
// through the writer's array helper, which the test shows gives [] for no topics.
void summary_fields(JsonWriter& w, const store::ProjectSummary& p) {
  w.field("id", p.id).field("root", p.root).field("name", p.name).field("private", p.is_private);
  w.key("topics").array(p.topics);
}
}  // namespace

void serialize_project_summary(JsonWriter& w, const store::ProjectSummary& p) {
  w.begin_object();
  summary_fields(w, p);
  w.end_object();
}

// A ProjectOverview is accepted where summary_fields takes a ProjectSummary, so its first five
// keys match serialize_project_summary exactly; the counts and last_seen_at follow in the same
// chain that closes the object.
void serialize_project_overview(JsonWriter& w, const store::ProjectOverview& p) {
  w.begin_object();
  summary_fields(w, p);
  w.field("memories", p.memories)
      .field("new_memories", p.new_memories)
      .field("last_seen_at", p.last_seen_at)
      .end_object();
}

void serialize_project_group(JsonWriter& w, const store::ProjectGroup& g) {
  // Keys come out as anchor, projects, number, name; a group with no name gives "name":null, as in
  // {2,[2,5,9],1,null} in the test.
  w.begin_object().field("anchor", g.anchor);
  w.key("projects").array(g.projects);
  w.field("number", g.number).field("name", g.name).end_object();
}

void serialize_connected_projects(JsonWriter& w,
                                  const std::vector<intake::ConnectedProject>& connected) {
  // The key and brackets are written even for an empty list, giving "connected":[].
  w.key("connected").begin_array();
  for (const intake::ConnectedProject& c : connected) {
    w.begin_object().field("id", c.id).field("name", c.name).end_object();
  }
  w.end_array();
}

void serialize_project_sessions(JsonWriter& w, const std::vector<views::ProjectSession>& sessions) {
  w.key("sessions").begin_array();
  for (const views::ProjectSession& s : sessions) {
    w.begin_object()
        .field("id", s.id)
        .field("title", s.title)
        .field("started_at", s.started_at)
        .field("ended_at", s.ended_at)
        .field("briefing_tokens", s.briefing_tokens)
        .field("saved", s.saved)
        .field("used", s.used)
        .end_object();
  }
  w.end_array();
}

void serialize_briefing(JsonWriter& w, const views::Briefing& b) {
  w.key("briefing")
      .begin_object()
      .field("text", b.text)
      .field("chars", b.chars)
      .field("tokens", b.tokens)
      .field("included", b.included)
      .field("omitted", b.omitted)
      .field("budget", b.budget)
      .end_object();
}

// Each call starts from a fresh writer, so the returned text is exactly one JSON value.
std::string memory_to_json(const store::Memory& m) {
  JsonWriter w;
  serialize_memory(w, m);
  return w.take();
}

std::string memory_list_to_json(const std::vector<store::Memory>& list) {
  JsonWriter w;
  serialize_memory_list(w, list);
  return w.take();
}

}  // namespace cairn::commands
