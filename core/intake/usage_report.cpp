#include "core/intake/usage_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/intake/chats.h"
#include "core/store/settings.h"
#include "core/util/clock.h"

namespace cairn::intake {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

// The weight that orders chats and projects, exact even where the sum leaves 64 bits.
__int128 weight(int64_t input_new, int64_t output) {
  return static_cast<__int128>(input_new) + output;
}

constexpr const char* kDaysSql =
    "SELECT d.day, SUM(d.input + d.cache_write), SUM(d.output), SUM(d.cache_read), SUM(d.calls), "
    "COUNT(DISTINCT f.session_id) "
    "FROM usage_daily d JOIN usage_files f ON f.path = d.path "
    "WHERE d.day >= ?1 GROUP BY d.day ORDER BY d.day";

constexpr const char* kChatsSql =
    "SELECT f.session_id, SUM(d.input + d.cache_write), SUM(d.output), SUM(d.cache_read), "
    "SUM(d.calls), "
    "MIN(d.day), MAX(d.day), GROUP_CONCAT(DISTINCT d.model), "
    "MAX(CASE WHEN s.hidden_at IS NULL AND NOT EXISTS "
    "(SELECT 1 FROM projects hp WHERE hp.id = s.project_id AND hp.hidden_at IS NOT NULL) "
    "THEN s.id END), "
    "MAX(s.title), MAX(s.first_prompt), COALESCE(MAX(s.project_id), MAX(nd.project_id)) "
    "FROM usage_daily d "
    "JOIN usage_files f ON f.path = d.path "
    "LEFT JOIN sessions s ON s.id = f.session_id "
    "LEFT JOIN native_dirs nd ON nd.dir = f.dir "
    "WHERE d.day >= ?1 GROUP BY f.session_id";

// SQLite's SUM fails with "integer overflow" once a sum leaves 64 bits, which a transcript with
// absurd counts can cause; the usage page would then fail on every open. Such a report is built
// again with TOTAL (floating point), whose sums read as saturated integers.
bool is_integer_overflow(const CoreError& error) { return error.message() == "integer overflow"; }

std::string with_total(std::string sql) {
  for (size_t at = 0; (at = sql.find("SUM(", at)) != std::string::npos; at += 6) {
    sql.replace(at, 4, "TOTAL(");
  }
  return sql;
}

// A sum column: an integer as it is; a floating-point value (TOTAL, or SUM over an input + cache
// write that left 64 bits) rounded toward zero and held within 64 bits.
Result<int64_t> read_sum(const sql::Row& row, int i) {
  if (row.type(i) != SQLITE_FLOAT) return row.get_int(i);
  CAIRN_TRY(double v, row.get_double(i));
  if (v >= 9223372036854775807.0) return kMax;
  if (v <= -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(v);
}

// "%Y-%m-%d" of the local date `back` days before today; "0000-00-00" (before every stored day)
// when that lies before year 0, which only an absurd window reaches.
std::string window_start(uint32_t back) {
  using namespace std::chrono;
  const auto now =
      static_cast<std::time_t>(floor<seconds>(current_clock().now()).time_since_epoch().count());
  std::tm tm{};
  localtime_r(&now, &tm);
  const sys_days today{year{tm.tm_year + 1900} / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                       day(static_cast<unsigned>(tm.tm_mday))};
  const sys_days first_day = sys_days{year{0} / January / 1};
  if ((today - first_day).count() < static_cast<int64_t>(back)) return "0000-00-00";
  const year_month_day start{today - days(back)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(start.year()),
                static_cast<unsigned>(start.month()), static_cast<unsigned>(start.day()));
  return buf;
}

Result<std::vector<UsageDay>> read_days(store::DbConnection& conn, const std::string& sql,
                                        const std::string& start) {
  return conn.query_all(
      sql,
      [](const sql::Row& r) -> Result<UsageDay> {
        UsageDay d;
        CAIRN_TRY(d.day, r.get_text(0));
        CAIRN_TRY(d.input_new, read_sum(r, 1));
        CAIRN_TRY(d.output, read_sum(r, 2));
        CAIRN_TRY(d.cache_read, read_sum(r, 3));
        CAIRN_TRY(d.calls, read_sum(r, 4));
        CAIRN_TRY(d.chats, r.get_int(5));
        return d;
      },
      start);
}

Result<std::vector<UsageChat>> read_chats(store::DbConnection& conn, const std::string& sql,
                                          const std::string& start,
                                          const std::map<int64_t, std::string>& names) {
  return conn.query_all(
      sql,
      [&](const sql::Row& r) -> Result<UsageChat> {
        UsageChat c;
        CAIRN_TRY(c.id, r.get_text(0));
        CAIRN_TRY(c.input_new, read_sum(r, 1));
        CAIRN_TRY(c.output, read_sum(r, 2));
        CAIRN_TRY(c.cache_read, read_sum(r, 3));
        CAIRN_TRY(c.calls, read_sum(r, 4));
        CAIRN_TRY(c.first_day, r.get_text(5));
        CAIRN_TRY(c.last_day, r.get_text(6));
        CAIRN_TRY(auto models, r.get_opt_text(7));
        if (models) c.models = split_comma_list(*models);
        c.known = !r.is_null(8);
        CAIRN_TRY(auto title, r.get_opt_text(9));
        CAIRN_TRY(auto first_prompt, r.get_opt_text(10));
        c.title = chat_title(title, first_prompt, c.id);
        CAIRN_TRY(c.project_id, r.get_opt_int(11));
        if (c.project_id) {
          if (auto it = names.find(*c.project_id); it != names.end()) c.project_name = it->second;
        }
        return c;
      },
      start);
}

// ---- The one-pass tally ----------------------------------------------------------------------
//
// The days and chats statements above walk the day index for every row, fetch the row, then find
// its file by path: at 100,000 rows over 28 days they took 209 and 239 ms, most of a usage refresh
// with nothing changed (bench: usage rows spread over weeks). The tally reads the transcripts'
// files once (with their chat and folder columns, as the chats statement joins them) and the rows
// once in table order, and sums in memory. It gives the statements' answers; where it cannot
// (a value that is not the type the scan writes, a sum that leaves 64 bits) it says so and the
// statements run instead, so those rare cases keep SQLite's own arithmetic.

constexpr const char* kTallyFilesSql =
    "SELECT f.path, f.session_id, nd.project_id, "
    "CASE WHEN s.hidden_at IS NULL AND NOT EXISTS "
    "(SELECT 1 FROM projects hp WHERE hp.id = s.project_id AND hp.hidden_at IS NOT NULL) "
    "THEN s.id END, "
    "s.title, s.first_prompt, s.project_id "
    "FROM usage_files f "
    "LEFT JOIN sessions s ON s.id = f.session_id "
    "LEFT JOIN native_dirs nd ON nd.dir = f.dir";

// Table order: a transcript's rows were written together, so consecutive rows share a file.
constexpr const char* kTallyRowsSql =
    "SELECT path, day, model, input + cache_write, output, cache_read, calls "
    "FROM usage_daily NOT INDEXED WHERE day >= ?1";

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

struct Sums {
  int64_t input_new = 0, output = 0, cache_read = 0, calls = 0;
};

struct TallyChat {
  std::string id;
  bool known = false;
  std::optional<std::string> title, first_prompt;
  std::optional<int64_t> chat_project;    // the stored chat's project
  std::optional<int64_t> folder_project;  // the largest among its files' folders with rows
  bool used = false;
  Sums sums;
  std::string first_day, last_day;
  std::vector<std::string> models;  // distinct, in order of first use
};

struct TallyFile {
  size_t chat = 0;
  std::optional<int64_t> folder_project;
};

struct TallyDay {
  Sums sums;
  std::vector<size_t> chats;  // with repeats; counted distinct at the end
};

bool add_checked(int64_t& sum, int64_t v) { return !__builtin_add_overflow(sum, v, &sum); }

bool add_sums(Sums& s, int64_t input_new, int64_t output, int64_t cache_read, int64_t calls) {
  return add_checked(s.input_new, input_new) && add_checked(s.output, output) &&
         add_checked(s.cache_read, cache_read) && add_checked(s.calls, calls);
}

bool opt_int_column(const sql::Row& r, int i, std::optional<int64_t>& out) {
  const int type = r.type(i);
  if (type == SQLITE_NULL) return true;
  if (type != SQLITE_INTEGER) return false;
  out = r.get_int(i).value();
  return true;
}

bool opt_text_column(const sql::Row& r, int i, std::optional<std::string>& out) {
  const int type = r.type(i);
  if (type == SQLITE_NULL) return true;
  if (type != SQLITE_TEXT) return false;
  out = std::string(r.text_view(i));
  return true;
}

struct Tally {
  std::vector<UsageDay> days;
  std::vector<UsageChat> chats;
};

// The days and chats of the window in one pass, or none where only the statements give the answer.
Result<std::optional<Tally>> tally(store::DbConnection& conn, const std::string& start,
                                   const std::map<int64_t, std::string>& names) {
  std::vector<TallyChat> chats;
  TextMap<size_t> chat_at;
  TextMap<TallyFile> files;
  {
    CAIRN_TRY(sql::Statement stmt, conn.prepare(kTallyFilesSql));
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      const sql::Row r = stmt.row();
      if (r.type(0) == SQLITE_NULL) continue;  // joins no row
      if (r.type(0) != SQLITE_TEXT || r.type(1) != SQLITE_TEXT) return std::nullopt;
      TallyFile file;
      if (!opt_int_column(r, 2, file.folder_project)) return std::nullopt;
      const std::string_view session = r.text_view(1);
      auto [at, added] = chat_at.try_emplace(std::string(session), chats.size());
      if (added) {
        TallyChat& c = chats.emplace_back();
        c.id = std::string(session);
        c.known = r.type(3) != SQLITE_NULL;
        if (!opt_text_column(r, 4, c.title) || !opt_text_column(r, 5, c.first_prompt) ||
            !opt_int_column(r, 6, c.chat_project)) {
          return std::nullopt;
        }
      }
      file.chat = at->second;
      files.emplace(std::string(r.text_view(0)), file);
    }
  }

  std::map<std::string, TallyDay, std::less<>> days;
  {
    CAIRN_TRY(sql::Statement stmt, conn.prepare(kTallyRowsSql));
    CAIRN_CHECK(stmt.bind(1, start));
    std::string last_path;
    const TallyFile* file = nullptr;
    TallyDay* day = nullptr;
    std::string_view day_text;
    while (true) {
      CAIRN_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      const sql::Row r = stmt.row();
      for (int i = 0; i < 3; ++i) {
        if (r.type(i) != SQLITE_TEXT) return std::nullopt;
      }
      // input + cache_write is what the statements sum; SQLite makes it a float when it leaves
      // 64 bits.
      for (int i = 3; i < 7; ++i) {
        if (r.type(i) != SQLITE_INTEGER) return std::nullopt;
      }
      const std::string_view path = r.text_view(0);
      if (file == nullptr || path != last_path) {
        auto found = files.find(path);
        last_path.assign(path);
        file = found == files.end() ? nullptr : &found->second;
        if (file == nullptr) continue;  // joins no file
      }
      sqlite3_stmt* h = stmt.handle();
      const int64_t input_new = sqlite3_column_int64(h, 3);
      const int64_t output = sqlite3_column_int64(h, 4);
      const int64_t cache_read = sqlite3_column_int64(h, 5);
      const int64_t calls = sqlite3_column_int64(h, 6);

      const std::string_view day_of_row = r.text_view(1);
      if (day == nullptr || day_of_row != day_text) {
        auto at = days.find(day_of_row);
        if (at == days.end()) at = days.emplace(std::string(day_of_row), TallyDay{}).first;
        day = &at->second;
        day_text = at->first;
      }
      if (!add_sums(day->sums, input_new, output, cache_read, calls)) return std::nullopt;
      if (day->chats.empty() || day->chats.back() != file->chat) day->chats.push_back(file->chat);

      TallyChat& c = chats[file->chat];
      if (!add_sums(c.sums, input_new, output, cache_read, calls)) return std::nullopt;
      if (!c.used) {
        c.used = true;
        c.first_day = c.last_day = std::string(day_of_row);
      } else if (day_of_row < c.first_day) {
        c.first_day = std::string(day_of_row);
      } else if (day_of_row > c.last_day) {
        c.last_day = std::string(day_of_row);
      }
      if (file->folder_project &&
          (!c.folder_project || *file->folder_project > *c.folder_project)) {
        c.folder_project = file->folder_project;
      }
      const std::string_view model = r.text_view(2);
      if (std::find(c.models.begin(), c.models.end(), model) == c.models.end()) {
        c.models.emplace_back(model);
      }
    }
  }

  Tally out;
  out.days.reserve(days.size());
  for (auto& [text, d] : days) {
    std::sort(d.chats.begin(), d.chats.end());
    UsageDay& day = out.days.emplace_back();
    day.day = text;
    day.input_new = d.sums.input_new;
    day.output = d.sums.output;
    day.cache_read = d.sums.cache_read;
    day.calls = d.sums.calls;
    day.chats = std::unique(d.chats.begin(), d.chats.end()) - d.chats.begin();
  }
  for (TallyChat& t : chats) {
    if (!t.used) continue;
    UsageChat& c = out.chats.emplace_back();
    c.id = std::move(t.id);
    c.input_new = t.sums.input_new;
    c.output = t.sums.output;
    c.cache_read = t.sums.cache_read;
    c.calls = t.sums.calls;
    c.first_day = std::move(t.first_day);
    c.last_day = std::move(t.last_day);
    // The distinct models in byte order, joined and split again as the list has always been
    // read: a name holding a comma gives two entries.
    std::sort(t.models.begin(), t.models.end());
    std::string joined;
    for (size_t i = 0; i < t.models.size(); ++i) {
      if (i > 0) joined += ',';
      joined += t.models[i];
    }
    c.models = split_comma_list(joined);
    c.known = t.known;
    c.title = chat_title(t.title, t.first_prompt, c.id);
    c.project_id = t.chat_project ? t.chat_project : t.folder_project;
    if (c.project_id) {
      if (auto it = names.find(*c.project_id); it != names.end()) c.project_name = it->second;
    }
  }
  return std::optional(std::move(out));
}

// The tally's two reads see one state of the file, as each statement it replaces did: a scan that
// commits in between could otherwise add a transcript's rows without its file.
Result<std::optional<Tally>> tally_in_one_read(store::DbConnection& conn, const std::string& start,
                                               const std::map<int64_t, std::string>& names) {
  if (conn.in_transaction()) return tally(conn, start, names);
  CAIRN_CHECK(conn.exec("BEGIN"));
  auto out = tally(conn, start, names);
  const Status end = conn.exec(out.ok() ? "COMMIT" : "ROLLBACK");
  if (out.ok() && !end.ok()) return end.error();
  return out;
}

void add_to(UsageTotals& t, const UsageChat& c) {
  t.input_new = saturating_add(t.input_new, c.input_new);
  t.output = saturating_add(t.output, c.output);
  t.cache_read = saturating_add(t.cache_read, c.cache_read);
  t.calls = saturating_add(t.calls, c.calls);
}

}  // namespace

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const size_t comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

std::string usage_window_start(std::optional<uint32_t> days) {
  return days ? window_start(std::max<uint32_t>(*days, 1) - 1) : "0000-00-00";
}

Result<UsageReport> build_usage_report(store::DbConnection& conn, std::optional<uint32_t> days) {
  UsageReport report;
  const std::string start = usage_window_start(days);

  CAIRN_TRY(auto name_rows,
            conn.query_all("SELECT id, name FROM projects",
                           [](const sql::Row& r) -> Result<std::pair<int64_t, std::string>> {
                             CAIRN_TRY(int64_t id, r.get_int(0));
                             CAIRN_TRY(std::string name, r.get_text(1));
                             return std::pair(id, std::move(name));
                           }));
  const std::map<int64_t, std::string> names(name_rows.begin(), name_rows.end());

  std::vector<UsageChat> chats;
  CAIRN_TRY(auto tallied, tally_in_one_read(conn, start, names));
  if (tallied) {
    report.days = std::move(tallied->days);
    chats = std::move(tallied->chats);
  } else {
    auto day_rows = read_days(conn, kDaysSql, start);
    if (!day_rows.ok() && is_integer_overflow(day_rows.error())) {
      day_rows = read_days(conn, with_total(kDaysSql), start);
    }
    if (!day_rows.ok()) return std::move(day_rows).error();
    report.days = std::move(day_rows).value();

    auto chat_rows = read_chats(conn, kChatsSql, start, names);
    if (!chat_rows.ok() && is_integer_overflow(chat_rows.error())) {
      chat_rows = read_chats(conn, with_total(kChatsSql), start, names);
    }
    if (!chat_rows.ok()) return std::move(chat_rows).error();
    chats = std::move(chat_rows).value();
  }

  std::stable_sort(chats.begin(), chats.end(), [](const UsageChat& a, const UsageChat& b) {
    const auto wa = weight(a.input_new, a.output);
    const auto wb = weight(b.input_new, b.output);
    return wa != wb ? wa > wb : a.id < b.id;
  });

  std::map<std::optional<int64_t>, size_t> project_at;  // project id -> index in report.projects
  for (const UsageChat& c : chats) {
    add_to(report.totals, c);
    auto [it, added] = project_at.try_emplace(c.project_id, report.projects.size());
    if (added) {
      UsageProject entry;
      entry.project_id = c.project_id;
      entry.name = c.project_name;
      report.projects.push_back(std::move(entry));
    }
    UsageProject& p = report.projects[it->second];
    p.input_new = saturating_add(p.input_new, c.input_new);
    p.output = saturating_add(p.output, c.output);
    p.cache_read = saturating_add(p.cache_read, c.cache_read);
    p.calls = saturating_add(p.calls, c.calls);
    p.chats += 1;
  }
  // std::optional orders "no project" before every id, as the page wants it.
  std::stable_sort(report.projects.begin(), report.projects.end(),
                   [](const UsageProject& a, const UsageProject& b) {
                     const auto wa = weight(a.input_new, a.output);
                     const auto wb = weight(b.input_new, b.output);
                     return wa != wb ? wa > wb : a.project_id < b.project_id;
                   });

  if (chats.size() > kUsageReportChats) chats.resize(kUsageReportChats);
  report.chats = std::move(chats);

  CAIRN_TRY(report.updated_at, store::get_setting(conn, "usage_updated_at"));
  CAIRN_TRY(report.since, conn.query_row("SELECT MIN(day) FROM usage_daily",
                                         [](const sql::Row& r) { return r.get_opt_text(0); }));
  return report;
}

}  // namespace cairn::intake
