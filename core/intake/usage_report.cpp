#include "core/intake/usage_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <string>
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

Result<UsageReport> build_usage_report(store::DbConnection& conn, std::optional<uint32_t> days) {
  UsageReport report;
  const std::string start = days ? window_start(std::max<uint32_t>(*days, 1) - 1) : "0000-00-00";

  CAIRN_TRY(auto name_rows,
            conn.query_all("SELECT id, name FROM projects",
                           [](const sql::Row& r) -> Result<std::pair<int64_t, std::string>> {
                             CAIRN_TRY(int64_t id, r.get_int(0));
                             CAIRN_TRY(std::string name, r.get_text(1));
                             return std::pair(id, std::move(name));
                           }));
  const std::map<int64_t, std::string> names(name_rows.begin(), name_rows.end());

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
  std::vector<UsageChat> chats = std::move(chat_rows).value();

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
