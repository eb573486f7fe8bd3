#include "core/views/briefing.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/intake/chats.h"
#include "core/store/file_version.h"
#include "core/store/settings.h"
#include "core/util/text.h"
#include "core/views/words.h"

namespace cairn::views {
namespace {

using store::Memory;

constexpr std::string_view kOpen = "<cairn-stone>\n";
constexpr std::string_view kClose = "</cairn-stone>";
constexpr std::string_view kPrivate = ". This project is PRIVATE: save only with scope \"project\"";
constexpr std::string_view kHowToRead =
    ".\nEach line is a summary; cairn_get <id> gives the full memory.\n";
constexpr std::string_view kRemoved =
    "The user removed this project from Cairnstone: don't save ideas here (cairn_save is refused) "
    "until they bring it back from the app (Settings, \"Removed from Cairnstone\").\n";
constexpr std::string_view kAutoIdeasOff =
    "Ideas are saved only on request: call cairn_save only when the user asks you to save or "
    "remember something (then with asked: true) or to generate this chat's ideas (e.g. \"Genera "
    "ideas de este chat\").\n";
constexpr std::string_view kOthersHeading = "\n## Other projects you can search (cairn_search)\n";
constexpr std::string_view kEmptyAutoOn =
    "\nThe cairn is empty so far. Save only the few things worth remembering with cairn_save; when "
    "the user asks you to remember something, save it with asked: true.\n";
constexpr std::string_view kEmptyAutoOff = "\nThe cairn is empty so far.\n";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

constexpr size_t kSummaryChars = 140;

// "+"? then one or more ASCII digits, fitting 64 bits.
std::optional<uint64_t> parse_budget(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first 140 characters of a body, "…" when it has more, line feeds turned into blanks.
std::string body_summary(std::string_view body) {
  const std::string_view clipped = util::clip_chars(body, kSummaryChars);
  std::string out;
  out.reserve(clipped.size() + kEllipsis.size());
  out += clipped;
  if (clipped.size() < body.size()) out += kEllipsis;
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out;
}

// "- {name} [{type}] ({id}): {summary}\n" is the fields plus 11 bytes.
size_t line_size(const BriefingEntry& e) {
  return e.name.size() + e.type.size() + e.id.size() + e.summary.size() + 11;
}

void append_line(std::string& out, const BriefingEntry& e) {
  out += "- ";
  out += e.name;
  out += " [";
  out += e.type;
  out += "] (";
  out += e.id;
  out += "): ";
  out += e.summary;
  out += '\n';
}

// The entries "{name} ({count})" joined by ", "; beyond 800 bytes cut back to whole entries (or to
// a character boundary when one entry is longer than that) and ended with ", …".
std::string other_projects_list(const std::vector<OtherProject>& others) {
  std::string list;
  for (const OtherProject& o : others) {
    if (!list.empty()) list += ", ";
    fmt::format_to(std::back_inserter(list), "{} ({})", o.name, o.count);
  }
  if (list.size() <= kOtherProjectsLimit) return list;
  const size_t cut = util::floor_char_boundary(list, kOtherProjectsLimit);
  const size_t sep = std::string_view(list).substr(0, cut).rfind(", ");
  list.resize(sep == std::string_view::npos ? cut : sep);
  list += ", ";
  list += kEllipsis;
  return list;
}

// ---- Planning: which lines each section writes ----
//
// Whether a line is written depends only on the sizes of the lines before it and on which memories
// were already shown, never on its text. So the plan is worked out from ids and sizes alone; the
// kept pass below reads the texts of the written lines only, after planning.

template <class Key>
struct PlanLine {
  Key key;
  size_t size;
};

struct SectionPlan {
  bool appears = false;         // it had a memory not yet shown
  std::vector<size_t> written;  // positions of the written lines in the section's list
  uint64_t left_out = 0;
};

size_t more_line_size(uint64_t left_out) {
  return fmt::formatted_size("- {}and {} more (cairn_search to find them)\n", kEllipsis, left_out);
}

// "\n## {heading}\n".
size_t heading_size(std::string_view heading) { return heading.size() + 5; }

template <class Key>
std::vector<SectionPlan> plan_sections(const std::vector<size_t>& heading_sizes,
                                       const std::vector<std::vector<PlanLine<Key>>>& sections,
                                       uint64_t budget) {
  std::unordered_set<Key> shown;
  uint64_t written = 0;  // section bytes already in the text: the only bytes held against budget
  std::vector<SectionPlan> plans(sections.size());
  for (size_t s = 0; s < sections.size(); ++s) {
    const std::vector<PlanLine<Key>>& lines = sections[s];
    SectionPlan& plan = plans[s];
    plan.appears = std::any_of(lines.begin(), lines.end(),
                               [&](const PlanLine<Key>& l) { return !shown.contains(l.key); });
    if (!plan.appears) continue;
    uint64_t size = heading_sizes[s];
    for (size_t i = 0; i < lines.size(); ++i) {
      if (shown.contains(lines[i].key)) continue;
      if (written + size + lines[i].size > budget) {
        ++plan.left_out;
        continue;
      }
      size += lines[i].size;
      shown.insert(lines[i].key);
      plan.written.push_back(i);
    }
    if (plan.left_out > 0) size += more_line_size(plan.left_out);
    written += size;
  }
  return plans;
}

// The text up to the sections: tag, header and notices.
std::string briefing_head(const store::ProjectSummary& project, bool removed, bool auto_ideas,
                          uint64_t budget) {
  std::string text;
  text.reserve(budget + 2048);
  text += kOpen;
  text += "Cairnstone briefing. Current project: ";
  text += project.name;
  text += " (";
  text += project.root;
  text += ')';
  for (size_t i = 0; i < project.topics.size(); ++i) {
    text += i == 0 ? ". Topics: " : ", ";
    text += project.topics[i];
  }
  if (project.is_private) text += kPrivate;
  text += kHowToRead;
  if (removed) text += kRemoved;
  if (!auto_ideas) text += kAutoIdeasOff;
  return text;
}

// Appends the planned sections; entry(s, i) gives line i of section s.
template <class Headings, class EntryAt>
void write_sections(std::string& text, const Headings& headings,
                    const std::vector<SectionPlan>& plans, EntryAt&& entry) {
  for (size_t s = 0; s < plans.size(); ++s) {
    const SectionPlan& plan = plans[s];
    if (!plan.appears) continue;
    text += "\n## ";
    text += headings[s];
    text += '\n';
    for (size_t i : plan.written) append_line(text, entry(s, i));
    if (plan.left_out > 0) {
      fmt::format_to(std::back_inserter(text), "- {}and {} more (cairn_search to find them)\n",
                     kEllipsis, plan.left_out);
    }
  }
}

// The other projects or the empty notice, the closing tag, and the statistics.
Briefing finish_briefing(std::string text, const std::vector<SectionPlan>& plans,
                         const std::vector<OtherProject>& others, bool auto_ideas,
                         uint64_t budget) {
  uint64_t included = 0;
  uint64_t omitted = 0;
  for (const SectionPlan& plan : plans) {
    included += plan.written.size();
    omitted += plan.left_out;
  }
  if (!others.empty()) {
    text += kOthersHeading;
    text += other_projects_list(others);
    text += '\n';
  } else if (included == 0) {
    text += auto_ideas ? kEmptyAutoOn : kEmptyAutoOff;
  }
  text += kClose;

  Briefing out;
  out.chars = util::count_chars(text);
  out.tokens = text.size() / 4;
  out.included = included;
  out.omitted = omitted;
  out.budget = budget;
  out.text = std::move(text);
  return out;
}

// ---- The kept pass over the memories ----
//
// Read one by one, the section statements and the other-projects statement look up rows of the
// memories table at random through its indexes, and the other-projects list needs every accepted
// memory of every project (no index holds the update time it is ordered by): on a large file that
// is most of the time of a briefing. So build_briefing reads the table once, front to back, and
// keeps of every accepted memory only what places it (owner, scope, topic, the sort keys and the
// size of its line), on the connection, until the file changes (data_version and the connection's
// own change count, read in the same read transaction as everything else). Each briefing then
// picks its sections from the kept rows, sorts them with the statements' own keys (pinned first,
// then use count, then update time, descending; rows that tie on all keep table order, which the
// statements leave to the database), plans them by size and reads only the written lines' texts,
// by row number. On the 50,000-memory database of bench/briefing_bench.cpp the statements one by
// one took 72 ms a briefing, one pass per briefing 33 ms, the kept pass about 1 ms once read; the
// pass itself is the floor of the first briefing after a change (about 20 ms there), and holds
// about 1.5 MiB of rows there.

constexpr std::string_view kProjectsSql =
    "SELECT id, name, private, hidden_at IS NOT NULL FROM projects";

// Every accepted memory, in table order.
constexpr std::string_view kAcceptedSql =
    "SELECT m.seq, m.id, m.name, m.type, m.description, CASE WHEN m.description = '' THEN m.body "
    "END, m.scope, m.topic, m.project_id, m.author, m.status = 'pinned', m.use_count, "
    "m.updated_at FROM memories m NOT INDEXED WHERE m.status NOT IN ('archived', 'new')";

// The memories shared into the project (?1), by row number.
constexpr std::string_view kSharedRowsSql =
    "SELECT m.seq FROM memory_shares s JOIN memories m ON m.id = s.memory_id "
    "WHERE s.project_id IS ?1";

// The text of one written line.
constexpr std::string_view kLineSql =
    "SELECT id, name, type, description, CASE WHEN description = '' THEN body END FROM memories "
    "WHERE seq = ?1";

constexpr uint32_t kNoTopic = UINT32_MAX;
constexpr int64_t kNoOwner = INT64_MIN;

enum class Scope : uint8_t { kGlobal, kTopic, kProject };

struct KeptRow {
  int64_t seq = 0;
  int64_t owner = kNoOwner;
  int64_t use_count = 0;
  uint32_t updated_at = 0;  // offset of the update time in KeptPass::times
  uint16_t updated_size = 0;
  uint32_t topic = kNoTopic;  // index in KeptPass::topics
  uint32_t line_size = 0;
  Scope scope = Scope::kGlobal;
  bool owner_private = false;
  bool imported = false;  // author "import"
  bool pinned = false;
};

struct KeptPass {
  store::FileVersion version;
  std::vector<KeptRow> rows;  // every accepted memory, in table order
  std::string times;          // the rows' update times, end to end
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> topics;
  // Every public, not removed project with accepted memories: id and entry, the project with the
  // latest update first (then by id).
  std::vector<std::pair<int64_t, OtherProject>> others;

  std::string_view updated_at(const KeptRow& r) const {
    return std::string_view(times).substr(r.updated_at, r.updated_size);
  }
};

struct ProjectRow {
  std::string name;
  bool is_private = false;
  bool hidden = false;
};

Result<std::unordered_map<int64_t, ProjectRow>> read_projects(store::DbConnection& conn) {
  std::unordered_map<int64_t, ProjectRow> out;
  CAIRN_TRY(sql::Statement stmt, conn.prepare(kProjectsSql));
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    const sql::Row row = stmt.row();
    CAIRN_TRY(int64_t id, row.get_int(0));
    ProjectRow p;
    CAIRN_TRY(p.name, row.get_text(1));
    CAIRN_TRY(p.is_private, row.get_bool(2));
    CAIRN_TRY(p.hidden, row.get_bool(3));
    out.emplace(id, std::move(p));
  }
  return out;
}

Result<std::string_view> text_at(const sql::Row& row, int i) {
  if (row.type(i) != SQLITE_TEXT) return row.get_text(i).error();
  return row.text_view(i);
}

// The summary's size: the description's, else the clipped body's ("…" added, blanks for line
// feeds keep the size).
size_t summary_size(std::string_view description, std::string_view body) {
  if (!description.empty()) return description.size();
  const size_t clipped = util::clip_chars(body, kSummaryChars).size();
  return clipped < body.size() ? clipped + kEllipsis.size() : clipped;
}

Result<std::shared_ptr<KeptPass>> read_pass(store::DbConnection& conn, store::FileVersion version) {
  auto pass = std::make_shared<KeptPass>();
  pass->version = version;
  CAIRN_TRY(auto projects, read_projects(conn));

  struct Accepted {
    int64_t count = 0;
    uint32_t latest_at = 0;  // the latest update time, in pass->times
    uint16_t latest_size = 0;
  };
  std::unordered_map<int64_t, Accepted> accepted;

  CAIRN_TRY(sql::Statement stmt, conn.prepare(kAcceptedSql));
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    const sql::Row row = stmt.row();
    KeptRow r;
    CAIRN_TRY(r.seq, row.get_int(0));
    CAIRN_TRY(std::string_view id, text_at(row, 1));
    CAIRN_TRY(std::string_view name, text_at(row, 2));
    CAIRN_TRY(std::string_view type, text_at(row, 3));
    CAIRN_TRY(std::string_view description, text_at(row, 4));
    std::string_view body;
    if (description.empty()) {
      CAIRN_TRY(body, text_at(row, 5));
    }
    CAIRN_TRY(std::string_view scope, text_at(row, 6));
    CAIRN_TRY(std::optional<int64_t> owner, row.get_opt_int(8));
    CAIRN_TRY(std::string_view author, text_at(row, 9));
    CAIRN_TRY(r.pinned, row.get_bool(10));
    CAIRN_TRY(r.use_count, row.get_int(11));
    CAIRN_TRY(std::string_view updated_at, text_at(row, 12));

    r.line_size = static_cast<uint32_t>(id.size() + name.size() + type.size() +
                                        summary_size(description, body) + 11);
    r.imported = author == "import";
    if (scope == "global") {
      r.scope = Scope::kGlobal;
    } else if (scope == "topic") {
      r.scope = Scope::kTopic;
      if (!row.is_null(7)) {
        CAIRN_TRY(std::string_view topic, text_at(row, 7));
        auto it = pass->topics.find(topic);
        if (it == pass->topics.end()) {
          it = pass->topics.emplace(std::string(topic), pass->topics.size()).first;
        }
        r.topic = it->second;
      }
    } else {
      r.scope = Scope::kProject;
    }
    r.updated_at = static_cast<uint32_t>(pass->times.size());
    r.updated_size = static_cast<uint16_t>(std::min<size_t>(updated_at.size(), UINT16_MAX));
    pass->times.append(updated_at.substr(0, r.updated_size));

    if (owner) {
      r.owner = *owner;
      if (auto it = projects.find(*owner); it != projects.end()) {
        r.owner_private = it->second.is_private;
        // The other-projects list: public, not removed projects.
        if (!it->second.is_private && !it->second.hidden) {
          Accepted& a = accepted[*owner];
          ++a.count;
          if (a.count == 1 ||
              pass->updated_at(r) >
                  std::string_view(pass->times).substr(a.latest_at, a.latest_size)) {
            a.latest_at = r.updated_at;
            a.latest_size = r.updated_size;
          }
        }
      }
    }
    pass->rows.push_back(r);
  }

  std::vector<std::pair<int64_t, std::string_view>> order;
  order.reserve(accepted.size());
  for (const auto& [id, a] : accepted) {
    order.emplace_back(id, std::string_view(pass->times).substr(a.latest_at, a.latest_size));
  }
  std::sort(order.begin(), order.end(), [](const auto& x, const auto& y) {
    if (x.second != y.second) return x.second > y.second;
    return x.first < y.first;
  });
  for (const auto& [id, latest] : order) {
    pass->others.push_back({id, OtherProject{projects.at(id).name, accepted.at(id).count}});
  }
  return pass;
}

// The passes kept per connection. The entry of a connection is removed when SQLite closes it: the
// first pass kept registers a do-nothing SQL function on the connection, and SQLite calls that
// function's destructor as the connection closes. So a connection opened later at the same address
// never finds an earlier connection's pass. The registry is never destroyed: connections may close
// during the program's exit, after static objects are gone.
struct KeptPasses {
  std::mutex mutex;
  std::unordered_map<sqlite3*, std::shared_ptr<KeptPass>> by_connection;
};

KeptPasses& kept_passes() {
  static KeptPasses* passes = new KeptPasses;
  return *passes;
}

void forget_connection(void* db) {
  KeptPasses& kept = kept_passes();
  std::lock_guard lock(kept.mutex);
  kept.by_connection.erase(static_cast<sqlite3*>(db));
}

void no_result(sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }

void keep_pass(sqlite3* db, std::shared_ptr<KeptPass> pass) {
  KeptPasses& kept = kept_passes();
  {
    std::lock_guard lock(kept.mutex);
    if (auto it = kept.by_connection.find(db); it != kept.by_connection.end()) {
      it->second = std::move(pass);
      return;
    }
  }
  // Outside the lock: a failed registration calls forget_connection at once.
  if (sqlite3_create_function_v2(db, "cairn_briefing_pass_kept", 0, SQLITE_UTF8, db, no_result,
                                 nullptr, nullptr, forget_connection) != SQLITE_OK) {
    return;
  }
  std::lock_guard lock(kept.mutex);
  kept.by_connection[db] = std::move(pass);
}

std::shared_ptr<KeptPass> kept_pass(sqlite3* db) {
  KeptPasses& kept = kept_passes();
  std::lock_guard lock(kept.mutex);
  auto it = kept.by_connection.find(db);
  return it == kept.by_connection.end() ? nullptr : it->second;
}

// Reads the pass through SQLite's page cache instead of its map of the file. When another
// connection has committed, SQLite has already dropped the map at the start of this read
// transaction, and faulting every page of the memories table into a new map costs more than
// copying the pages in: the first briefing after another connection's commit took 6.5x to 6.9x
// the floor through the map and 3.8x to 4.4x through the page cache, alternating runs of
// bench/briefing_bench at 50,000 memories. A pass after this connection's own commits keeps the
// map, which SQLite leaves in place then. The map's limit is set back after the pass, whatever its
// outcome, so the other reads on the connection map the file as before.
Result<std::shared_ptr<KeptPass>> read_pass_unmapped(store::DbConnection& conn,
                                                     store::FileVersion version) {
  CAIRN_TRY(int64_t map_limit,
            conn.query_row("PRAGMA mmap_size", [](const sql::Row& row) { return row.get_int(0); }));
  if (map_limit <= 0) return read_pass(conn, version);
  CAIRN_CHECK(conn.exec("PRAGMA mmap_size=0"));
  Result<std::shared_ptr<KeptPass>> pass = read_pass(conn, version);
  Status restored = conn.exec(fmt::format("PRAGMA mmap_size={}", map_limit));
  if (!pass.ok()) return pass;
  CAIRN_CHECK(std::move(restored));
  return pass;
}

// The pass kept on the connection when the file has not changed since, else a new one, kept when
// it was read in a transaction of this call's own (a caller's transaction may still be rolled
// back, and its changes with it).
Result<std::shared_ptr<KeptPass>> current_pass(store::DbConnection& conn, bool own_transaction) {
  CAIRN_TRY(auto version, store::file_version(conn));
  std::shared_ptr<KeptPass> kept = kept_pass(conn.handle());
  if (kept && kept->version == version) return kept;
  // data_version moves only for other connections' commits; this connection's own leave SQLite's
  // map in place.
  const bool others_committed = kept && kept->version.first != version.first;
  CAIRN_TRY(std::shared_ptr<KeptPass> pass,
            others_committed ? read_pass_unmapped(conn, version) : read_pass(conn, version));
  if (own_transaction) keep_pass(conn.handle(), pass);
  return pass;
}

Result<BriefingEntry> read_line(sql::Statement& stmt, int64_t seq) {
  CAIRN_CHECK(stmt.reset());
  CAIRN_CHECK(stmt.bind(1, seq));
  CAIRN_TRY(bool has_row, stmt.step());
  if (!has_row) return CoreError(fmt::format("memory row {} vanished during the briefing", seq));
  const sql::Row row = stmt.row();
  BriefingEntry e;
  CAIRN_TRY(e.id, row.get_text(0));
  CAIRN_TRY(e.name, row.get_text(1));
  CAIRN_TRY(e.type, row.get_text(2));
  CAIRN_TRY(e.summary, row.get_text(3));
  if (e.summary.empty()) {
    CAIRN_TRY(std::string_view body, text_at(row, 4));
    e.summary = body_summary(body);
  }
  CAIRN_CHECK(stmt.reset());
  return e;
}

// The briefing in one read transaction: the kept pass, this project's sections from it, the
// written lines' texts.
Result<Briefing> build_from_pass(store::DbConnection& conn, const store::ProjectSummary& project,
                                 bool own_transaction) {
  const int64_t here = project.id;
  const uint64_t budget = briefing_budget(conn);
  CAIRN_TRY(auto connected, intake::public_projects_with_links(conn, here));
  CAIRN_TRY(std::shared_ptr<KeptPass> pass, current_pass(conn, own_transaction));

  // Section order: global, one per topic, this project, shared, one per connected project.
  std::vector<std::string> headings;
  headings.push_back("Global: applies to every project");
  for (const std::string& topic : project.topics) headings.push_back("Topic: " + topic);
  headings.push_back("This project: " + project.name);
  headings.push_back("Shared with this project (ideas the user shared from other projects)");
  for (const intake::ConnectedProject& c : connected) {
    headings.push_back(
        fmt::format("Connected project {} (the user joined it to this one)", c.name));
  }
  const size_t kGlobal = 0;
  const size_t first_topic = 1;
  const size_t own = first_topic + project.topics.size();
  const size_t shared = own + 1;
  const size_t first_connected = shared + 1;

  // A topic the pass never met has no memories; a topic named twice fills the first section.
  std::unordered_map<uint32_t, size_t> topic_slot;
  for (size_t i = 0; i < project.topics.size(); ++i) {
    if (auto it = pass->topics.find(project.topics[i]); it != pass->topics.end()) {
      topic_slot.emplace(it->second, first_topic + i);
    }
  }
  std::unordered_map<int64_t, size_t> connected_slot;
  for (size_t i = 0; i < connected.size(); ++i) {
    connected_slot.emplace(connected[i].id, first_connected + i);
  }
  CAIRN_TRY(auto shared_rows,
            conn.query_all(
                kSharedRowsSql, [](const sql::Row& row) { return row.get_int(0); }, here));
  const std::unordered_set<int64_t> shared_into(shared_rows.begin(), shared_rows.end());

  std::vector<std::vector<uint32_t>> members(headings.size());
  for (uint32_t k = 0; k < pass->rows.size(); ++k) {
    const KeptRow& r = pass->rows[k];
    // The sections never show a memory of another project that is private.
    if (r.owner_private && r.owner != here) continue;
    if (r.scope == Scope::kGlobal) {
      members[kGlobal].push_back(k);
      continue;
    }
    if (r.scope == Scope::kTopic && r.topic != kNoTopic) {
      if (auto it = topic_slot.find(r.topic); it != topic_slot.end()) {
        members[it->second].push_back(k);
      }
    }
    if (r.scope == Scope::kProject && r.owner == here && !r.imported) members[own].push_back(k);
    if (!shared_into.empty() && shared_into.contains(r.seq)) members[shared].push_back(k);
    if (r.owner != kNoOwner) {
      if (auto it = connected_slot.find(r.owner); it != connected_slot.end()) {
        members[it->second].push_back(k);
      }
    }
  }

  std::vector<size_t> heading_sizes;
  std::vector<std::vector<PlanLine<int64_t>>> lines;
  for (size_t s = 0; s < members.size(); ++s) {
    std::vector<uint32_t>& list = members[s];
    std::stable_sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) {
      const KeptRow& x = pass->rows[a];
      const KeptRow& y = pass->rows[b];
      if (x.pinned != y.pinned) return x.pinned;
      if (x.use_count != y.use_count) return x.use_count > y.use_count;
      return pass->updated_at(x) > pass->updated_at(y);
    });
    heading_sizes.push_back(heading_size(headings[s]));
    std::vector<PlanLine<int64_t>>& section = lines.emplace_back();
    section.reserve(list.size());
    for (uint32_t k : list) section.push_back({pass->rows[k].seq, pass->rows[k].line_size});
  }
  const std::vector<SectionPlan> plans = plan_sections(heading_sizes, lines, budget);

  // The written lines' texts; within one read transaction they are the rows the pass measured.
  std::vector<std::vector<BriefingEntry>> entries(plans.size());
  CAIRN_TRY(sql::Statement line_stmt, conn.prepare(kLineSql));
  for (size_t s = 0; s < plans.size(); ++s) {
    for (size_t i : plans[s].written) {
      CAIRN_TRY(BriefingEntry e, read_line(line_stmt, lines[s][i].key));
      if (line_size(e) != lines[s][i].size) {
        return CoreError(fmt::format("memory row {} changed during the briefing", lines[s][i].key));
      }
      entries[s].push_back(std::move(e));
    }
  }

  CAIRN_TRY(const bool removed, store::is_project_hidden(conn, here));
  auto auto_ideas_setting = store::get_setting(conn, "auto_ideas");
  const bool auto_ideas = !(auto_ideas_setting.ok() && auto_ideas_setting->has_value() &&
                            **auto_ideas_setting == "off");
  std::vector<OtherProject> others;
  for (const auto& [id, entry] : pass->others) {
    if (id != here) others.push_back(entry);
  }

  std::string text = briefing_head(project, removed, auto_ideas, budget);
  std::vector<size_t> next(plans.size(), 0);
  write_sections(text, headings, plans,
                 [&](size_t s, size_t) -> const BriefingEntry& { return entries[s][next[s]++]; });
  return finish_briefing(std::move(text), plans, others, auto_ideas, budget);
}

}  // namespace

uint64_t briefing_budget(store::DbConnection& conn) {
  std::optional<uint64_t> parsed;
  const char* env = std::getenv("CAIRNSTONE_BRIEFING_CHARS");
  if (env && util::is_valid_utf8(env)) {
    parsed = parse_budget(env);
  } else {
    auto setting = store::get_setting(conn, "briefing_chars");
    if (!setting.ok() || !setting->has_value()) return kDefaultBriefingBudget;
    parsed = parse_budget(**setting);
  }
  if (!parsed) return kDefaultBriefingBudget;
  return std::clamp(*parsed, kMinBriefingBudget, kMaxBriefingBudget);
}

BriefingEntry briefing_entry(const Memory& m) {
  return {m.id, m.name, m.type, m.description.empty() ? body_summary(m.body) : m.description};
}

Briefing assemble_briefing(const BriefingInputs& in) {
  std::vector<size_t> heading_sizes;
  std::vector<std::vector<PlanLine<std::string_view>>> lines;
  for (const BriefingSection& section : in.sections) {
    heading_sizes.push_back(heading_size(section.heading));
    std::vector<PlanLine<std::string_view>>& planned = lines.emplace_back();
    planned.reserve(section.entries.size());
    for (const BriefingEntry& e : section.entries) planned.push_back({e.id, line_size(e)});
  }
  const std::vector<SectionPlan> plans = plan_sections(heading_sizes, lines, in.budget);
  std::string text = briefing_head(in.project, in.removed, in.auto_ideas, in.budget);
  std::vector<std::string_view> headings;
  for (const BriefingSection& section : in.sections) headings.push_back(section.heading);
  write_sections(text, headings, plans, [&](size_t s, size_t i) -> const BriefingEntry& {
    return in.sections[s].entries[i];
  });
  return finish_briefing(std::move(text), plans, in.others, in.auto_ideas, in.budget);
}

Result<std::vector<Memory>> query_briefing_section(store::DbConnection& conn,
                                                   std::string_view fragment, int64_t project_id,
                                                   const SectionArg& arg) {
  const std::string sql = fmt::format(
      "SELECT {} FROM memories m LEFT JOIN projects p ON p.id = m.project_id WHERE m.status NOT IN "
      "('archived', 'new') AND (COALESCE(p.private, 0) = 0 OR m.project_id = ?1) AND {} ORDER BY "
      "m.status = 'pinned' DESC, m.use_count DESC, m.updated_at DESC",
      store::MEMORY_COLUMNS, fragment);
  CAIRN_TRY(sql::Statement stmt, conn.prepare(sql));
  CAIRN_CHECK(stmt.bind(1, project_id));
  if (const auto* id = std::get_if<int64_t>(&arg)) {
    CAIRN_CHECK(stmt.bind(2, *id));
  } else if (const auto* text = std::get_if<std::string_view>(&arg)) {
    CAIRN_CHECK(stmt.bind(2, *text));
  }
  return store::collect_memories(stmt);
}

Result<std::vector<OtherProject>> other_shared_projects(store::DbConnection& conn,
                                                        int64_t project_id) {
  return conn.query_all(
      "SELECT p.name, COUNT(m.id) FROM projects p JOIN memories m ON m.project_id = p.id WHERE "
      "p.id != ?1 AND p.private = 0 AND p.hidden_at IS NULL AND m.status NOT IN ('archived', "
      "'new') GROUP BY p.id ORDER BY MAX(m.updated_at) DESC",
      [](const sql::Row& row) -> Result<OtherProject> {
        OtherProject o;
        CAIRN_TRY(o.name, row.get_text(0));
        CAIRN_TRY(o.count, row.get_int(1));
        return o;
      },
      project_id);
}

Result<Briefing> build_briefing(store::DbConnection& conn, const store::ProjectSummary& project) {
  const bool own_transaction = !conn.in_transaction();
  std::optional<Briefing> built;
  CAIRN_CHECK(sql::in_one_read(conn, [&]() -> Status {
    CAIRN_TRY(Briefing b, build_from_pass(conn, project, own_transaction));
    built = std::move(b);
    return {};
  }));
  return std::move(*built);
}

}  // namespace cairn::views
