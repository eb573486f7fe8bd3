/*
 * Serves three chat commands on the cairn connection: a list of recent chats, marking chats to be
 * asked for ideas, and one chat's detail. Each command reads its arguments, runs a query on the
 * connection through answer_from_cairn and passes the result to a JSON writer. The queries and
 * writers sit outside the anonymous namespace, and add_chat_commands registers the commands.
 */
#include "app/commands/chat_views.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "app/commands/records.h"
#include "core/store/sharing.h"
#include "core/util/clock.h"

namespace cairn::commands {
namespace {

// Clears the ask mark on every session, so after ask_chat_ideas only the ids just given carry one.
constexpr const char* kClearMarks =
    "UPDATE sessions SET ideas_asked_at = NULL WHERE ideas_asked_at IS NOT NULL";
// Marking also resets the catch-up time and tries. Hidden chats and chats without a transcript
// match no row, so they add nothing to the count.
constexpr const char* kMarkChat =
    "UPDATE sessions SET ideas_asked_at = ?1, catch_up_at = NULL, catch_up_tries = 0\n"
    "         WHERE id = ?2 AND transcript_path IS NOT NULL AND hidden_at IS NULL";
// COALESCE gives a chat that was never active its start time as last_active_at, which is why
// column 4 is read as non-null text.
constexpr const char* kChatRow =
    "SELECT project_id, title, first_prompt, started_at, COALESCE(last_active_at, started_at)\n"
    "         FROM sessions WHERE id = ?1";
// One row for each project the memory is shared to, sorted by project name.
constexpr const char* kChatShares =
    "SELECT s.memory_id, s.project_id, p.name FROM memory_shares s JOIN projects p ON p.id = "
    "s.project_id\n"
    "         WHERE s.memory_id = ?1 ORDER BY p.name";

struct ChatRow {
  std::optional<int64_t> project_id;
  std::optional<std::string> title;
  std::optional<std::string> first_prompt;
  std::string started_at;
  std::string last_active_at;
};

// Columns follow kChatRow; project_id, title and first_prompt may be NULL.
Result<ChatRow> map_chat_row(const sql::Row& row) {
  ChatRow r;
  CAIRN_TRY(r.project_id, row.get_opt_int(0));
  CAIRN_TRY(r.title, row.get_opt_text(1));
  CAIRN_TRY(r.first_prompt, row.get_opt_text(2));
  CAIRN_TRY(r.started_at, row.get_text(3));
  CAIRN_TRY(r.last_active_at, row.get_text(4));
  return r;
}

// The requested limit is capped at kRecentChatsCap before the recent-mode catch-up query.
Result<std::string> recent_chats(AppState& state, const Args& args) {
  CAIRN_TRY(uint64_t limit, args.count("limit"));
  return answer_from_cairn(
      state,
      [&](store::DbConnection& db) -> Result<std::vector<intake::RecentChat>> {
        CAIRN_TRY(auto found,
                  intake::catch_up_candidates(db, std::nullopt, std::min(limit, kRecentChatsCap),
                                              intake::CatchUpMode::kRecent));
        return std::move(found.chats);
      },
      write_recent_chats);
}

Result<std::string> ask_chat_ideas_command(AppState& state, const Args& args) {
  CAIRN_TRY(auto ids, args.text_list("ids"));
  return answer_from_cairn(
      state, [&](store::DbConnection& db) { return ask_chat_ideas(db, ids); },
      [](JsonWriter& w, uint64_t marked) { w.value(marked); });
}

Result<std::string> chat_detail(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  return answer_from_cairn(
      state, [&](store::DbConnection& db) { return load_chat_detail(db, id); }, write_chat_detail);
}

}  // namespace

// Clearing and marking share one transaction, so a failure at any step keeps the old marks. The
// count adds conn.changes() after each update. A repeated id is marked and counted again: ids {a,
// a, x} with x hidden give 2.
Result<uint64_t> ask_chat_ideas(store::DbConnection& conn, const std::vector<std::string>& ids) {
  // The transaction rolls back when dropped uncommitted, unless SQLite already ended it.
  CAIRN_TRY(sql::Transaction txn, sql::Transaction::begin(conn));
  CAIRN_CHECK(conn.execute(kClearMarks));
  CAIRN_TRY(sql::Statement mark, conn.prepare(kMarkChat));
  uint64_t marked = 0;
  for (const std::string& id : ids) {
    // Reset before rebinding, so the one prepared statement runs once for each id.
    CAIRN_CHECK(mark.reset());
    CAIRN_CHECK(mark.bind_all(now_text(), id));
    CAIRN_CHECK(mark.run());
    marked += static_cast<uint64_t>(conn.changes());
  }
  CAIRN_CHECK(txn.commit());
  return marked;
}

// A missing session, or one with no project, is reported as not found. Memories with status "new"
// go to proposed and all others to ideas. Shares are collected only for ideas, in idea order and
// then by project name.
Result<ChatDetail> load_chat_detail(store::DbConnection& conn, std::string_view id) {
  CAIRN_TRY(auto row, conn.query_optional(kChatRow, map_chat_row, id));
  if (!row || !row->project_id) return CoreError(fmt::format("chat {} not found", id));

  ChatDetail detail;
  detail.id = std::string(id);
  detail.started_at = std::move(row->started_at);
  detail.last_active_at = std::move(row->last_active_at);
  CAIRN_TRY(auto memories, store::list_chat_memories(conn, id));
  for (store::Memory& m : memories) {
    (m.status == "new" ? detail.proposed : detail.ideas).push_back(std::move(m));
  }
  // One prepared statement is reused for every idea and reset before each bind.
  CAIRN_TRY(sql::Statement shares, conn.prepare(kChatShares));
  for (const store::Memory& idea : detail.ideas) {
    CAIRN_CHECK(shares.reset());
    CAIRN_CHECK(shares.bind(1, idea.id));
    while (true) {
      CAIRN_TRY(bool has_row, shares.step());
      if (!has_row) break;
      sql::Row r = shares.row();
      ChatShare share;
      CAIRN_TRY(share.memory_id, r.get_text(0));
      CAIRN_TRY(share.project_id, r.get_int(1));
      CAIRN_TRY(share.project_name, r.get_text(2));
      detail.shares.push_back(std::move(share));
    }
  }
  CAIRN_TRY(detail.project, store::load_project_summary(conn, *row->project_id));
  detail.title = intake::chat_title(row->title, row->first_prompt, id);
  return detail;
}

// Writes one object for each chat, in the order given.
void write_recent_chats(JsonWriter& w, const std::vector<intake::RecentChat>& chats) {
  w.begin_array();
  for (const intake::RecentChat& c : chats) {
    w.begin_object()
        .field("id", c.id)
        .field("title", c.title)
        .field("project", c.project)
        .field("private", c.is_private)
        .field("last_active_at", c.last_active_at)
        .field("repeats", c.repeats)
        .field("size_kb", c.size_kb)
        .field("asked", c.asked)
        .end_object();
  }
  w.end_array();
}

// serialize_project_summary writes the value for the "project" key opened just before it. The two
// memory lists and the shares array follow the title and times.
void write_chat_detail(JsonWriter& w, const ChatDetail& d) {
  w.begin_object().field("id", d.id).key("project");
  serialize_project_summary(w, d.project);
  w.field("title", d.title)
      .field("started_at", d.started_at)
      .field("last_active_at", d.last_active_at);
  serialize_memory_list_entry(w, "ideas", d.ideas);
  serialize_memory_list_entry(w, "proposed", d.proposed);
  w.key("shares").begin_array();
  for (const ChatShare& s : d.shares) {
    w.begin_object()
        .field("memory_id", s.memory_id)
        .field("project_id", s.project_id)
        .field("project_name", s.project_name)
        .end_object();
  }
  w.end_array().end_object();
}

// All three run on the cairn connection.
void add_chat_commands(CommandTable& table) {
  table.add("recent_chats", Where::kCairn, recent_chats);
  table.add("ask_chat_ideas", Where::kCairn, ask_chat_ideas_command);
  table.add("chat_detail", Where::kCairn, chat_detail);
}

}  // namespace cairn::commands
