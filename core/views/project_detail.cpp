#include "core/views/project_detail.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/store/memory_query.h"
#include "core/store/sharing.h"
#include "core/util/rfc3339.h"

namespace cairn::views {
namespace {

using store::Memory;

// Asks for more than the list query's cap, so the cap (5000) is what bounds the page.
constexpr uint64_t kProjectMemoryLimit = 10000;

constexpr std::string_view kChatRow =
    "SELECT title, first_prompt, started_at FROM sessions WHERE id = ?1";

constexpr std::string_view kSessions =
    "SELECT s.id, s.started_at, s.ended_at, s.briefing_tokens, s.title, s.first_prompt "
    "FROM sessions s WHERE s.project_id = ?1 AND s.hidden_at IS NULL "
    "ORDER BY COALESCE(s.last_active_at, s.started_at) DESC LIMIT 30";

// The saved and used counts of the listed chats, in one pass over the event log. The log has no
// index by chat, and two counts per row of the chat query were taken before its cut to 30, for
// every chat of the project: 6.7 s for a project of 1,700 chats over 274,000 events
// (bench/commands_bench). A kind is never NULL, so each sum counts the rows its count would.
constexpr std::string_view kSessionCountsTemplate =
    "SELECT session_id, SUM(kind = 'created'), SUM(kind IN ('used', 'searched')) FROM events "
    "WHERE session_id IN ({}) GROUP BY session_id";

// "%Y-%m-%d %H:%M" in the process's time zone, or none when the text is no RFC 3339 time.
std::optional<std::string> local_minute(std::string_view rfc3339) {
  const std::optional<util::Instant> at = util::parse_rfc3339(rfc3339);
  if (!at) return std::nullopt;
  const std::time_t seconds = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(*at).time_since_epoch().count());
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) return std::nullopt;
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  if (n == 0) return std::nullopt;
  return std::string(buf, n);
}

// Other projects' topic memories on the project's topics: the project id is ?1, the topics
// ?2, ?3, ...
Result<std::vector<Memory>> topic_ideas_of_others(store::DbConnection& conn,
                                                  const store::ProjectSummary& project) {
  if (project.topics.empty()) return std::vector<Memory>{};
  std::string placeholders;
  for (size_t i = 0; i < project.topics.size(); ++i) {
    fmt::format_to(std::back_inserter(placeholders), "{}?{}", i ? "," : "", i + 2);
  }
  const std::string sql = fmt::format(
      "SELECT {} FROM memories m LEFT JOIN projects p ON p.id = m.project_id WHERE m.scope = "
      "'topic' AND m.status != 'archived' AND m.project_id IS NOT ?1 AND COALESCE(p.private, 0) = "
      "0 AND m.topic IN ({}) ORDER BY m.updated_at DESC",
      store::MEMORY_COLUMNS, placeholders);
  CAIRN_TRY(sql::Statement stmt, conn.prepare(sql));
  CAIRN_CHECK(stmt.bind(1, project.id));
  for (size_t i = 0; i < project.topics.size(); ++i) {
    CAIRN_CHECK(stmt.bind(static_cast<int>(i) + 2, project.topics[i]));
  }
  return store::collect_memories(stmt);
}

Result<ProjectSession> map_session_row(const sql::Row& row) {
  ProjectSession s;
  CAIRN_TRY(s.id, row.get_text(0));
  CAIRN_TRY(s.started_at, row.get_text(1));
  CAIRN_TRY(s.ended_at, row.get_opt_text(2));
  CAIRN_TRY(s.briefing_tokens, row.get_opt_int(3));
  CAIRN_TRY(auto title, row.get_opt_text(4));
  CAIRN_TRY(auto first_prompt, row.get_opt_text(5));
  s.title = intake::chat_title(title, first_prompt, s.id);
  return s;
}

Status count_session_events(store::DbConnection& conn, std::vector<ProjectSession>& sessions) {
  if (sessions.empty()) return {};
  std::string placeholders;
  for (size_t i = 0; i < sessions.size(); ++i) {
    fmt::format_to(std::back_inserter(placeholders), "{}?{}", i ? "," : "", i + 1);
  }
  CAIRN_TRY(sql::Statement stmt,
            conn.prepare(fmt::format(fmt::runtime(kSessionCountsTemplate), placeholders)));
  for (size_t i = 0; i < sessions.size(); ++i) {
    CAIRN_CHECK(stmt.bind(static_cast<int>(i + 1), sessions[i].id));
  }
  std::unordered_map<std::string, std::pair<int64_t, int64_t>> counts;
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    sql::Row row = stmt.row();
    CAIRN_TRY(std::string id, row.get_text(0));
    CAIRN_TRY(int64_t saved, row.get_int(1));
    CAIRN_TRY(int64_t used, row.get_int(2));
    counts[std::move(id)] = {saved, used};
  }
  for (ProjectSession& s : sessions) {
    auto found = counts.find(s.id);
    if (found == counts.end()) continue;
    s.saved = found->second.first;
    s.used = found->second.second;
  }
  return {};
}

}  // namespace

Result<ChatLabels> origin_chat_labels(store::DbConnection& conn,
                                      const std::vector<Memory>& memories) {
  struct Chat {
    std::string_view id;
    std::string label;
    std::optional<std::string> started_at;
  };
  struct Row {
    std::optional<std::string> title;
    std::optional<std::string> first_prompt;
    std::string started_at;
  };
  std::vector<Chat> chats;
  std::unordered_set<std::string_view> seen;
  std::optional<sql::Statement> stmt;
  for (const Memory& m : memories) {
    if (!m.origin_session || !seen.insert(*m.origin_session).second) continue;
    const std::string& id = *m.origin_session;
    if (!stmt) {
      CAIRN_TRY(auto prepared, conn.prepare(kChatRow));
      stmt.emplace(std::move(prepared));
    }
    CAIRN_CHECK(stmt->reset());
    CAIRN_CHECK(stmt->bind(1, id));
    CAIRN_TRY(bool found, stmt->step());
    Row row;
    if (found) {
      const sql::Row r = stmt->row();
      CAIRN_TRY(row.title, r.get_opt_text(0));
      CAIRN_TRY(row.first_prompt, r.get_opt_text(1));
      CAIRN_TRY(row.started_at, r.get_text(2));
    }
    Chat chat{id, intake::chat_title(row.title, row.first_prompt, id), std::nullopt};
    if (found) chat.started_at = std::move(row.started_at);
    chats.push_back(std::move(chat));
  }

  std::unordered_map<std::string_view, size_t> carriers;
  for (const Chat& chat : chats) ++carriers[chat.label];
  ChatLabels out;
  for (const Chat& chat : chats) {
    std::string label = chat.label;
    if (carriers[chat.label] >= 2 && chat.started_at) {
      if (auto local = local_minute(*chat.started_at)) label += " \xC2\xB7 " + *local;
    }
    out.emplace(std::string(chat.id), std::move(label));
  }
  return out;
}

Result<ProjectDetail> build_project_detail(store::DbConnection& conn, int64_t project_id) {
  ProjectDetail d;
  CAIRN_TRY(d.project, store::load_project_summary(conn, project_id));

  store::MemoryFilter filter;
  filter.project_id = project_id;
  filter.limit = kProjectMemoryLimit;
  CAIRN_TRY(auto listed, store::query_memory_list(conn, filter));
  // Sized first: a project's list runs to thousands of memories, and growing the two lists moved
  // each of them again and again (a sixth of building the page at 50,000 memories).
  const size_t proposed = static_cast<size_t>(std::count_if(
      listed.begin(), listed.end(), [](const Memory& m) { return m.status == "new"; }));
  d.proposed.reserve(proposed);
  d.memories.reserve(listed.size() - proposed);
  for (Memory& m : listed) {
    (m.status == "new" ? d.proposed : d.memories).push_back(std::move(m));
  }
  store::sort_newest_first(d.proposed);
  CAIRN_TRY(d.chat_titles, origin_chat_labels(conn, d.proposed));

  CAIRN_TRY(d.shared_in, topic_ideas_of_others(conn, d.project));
  CAIRN_TRY(d.sessions, conn.query_all(kSessions, map_session_row, project_id));
  CAIRN_CHECK(count_session_events(conn, d.sessions));
  CAIRN_TRY(d.briefing, build_briefing(conn, d.project));
  CAIRN_TRY(d.connected, intake::public_projects_with_links(conn, project_id));
  CAIRN_TRY(d.shared_with, store::list_shared_into(conn, project_id));
  return d;
}

}  // namespace cairn::views
