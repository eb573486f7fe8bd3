#include "core/views/list_order.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/views/suggestions.h"

namespace cairn::views {
namespace {

// True when row a comes before row b in the memory list.
bool listed_before(const ListKeys& a, const ListKeys& b) {
  if (a.pinned != b.pinned) return a.pinned;
  if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
  return a.seq < b.seq;
}

// The first `limit` of `order` by listed_before, sorted.
void cut(std::vector<uint32_t>& order, const std::vector<ListKeys>& rows, size_t limit) {
  auto before = [&](uint32_t a, uint32_t b) { return listed_before(rows[a], rows[b]); };
  if (order.size() > limit) {
    std::nth_element(order.begin(), order.begin() + static_cast<ptrdiff_t>(limit), order.end(),
                     before);
    order.resize(limit);
  }
  std::sort(order.begin(), order.end(), before);
}

// Every open memory's sort keys, in the table's row order (the order the list's ties keep), with
// the condition and bound parameter of query_memory_list without a filter.
constexpr const char* kOpenKeys =
    "SELECT m.seq, m.status, m.updated_at, m.created_at FROM memories m "
    "WHERE m.hidden_status IS NULL AND m.status != ?1 ORDER BY m.seq";

// The open memories whose row numbers lie from ?1 to ?2, read whole in row order: the keys' scan's
// condition, so in one read transaction it gives exactly the rows the scan gave in that span.
std::string open_span_sql() {
  return fmt::format(
      "SELECT {} FROM {} WHERE m.seq BETWEEN ?1 AND ?2 AND m.hidden_status IS NULL AND "
      "m.status != ?3 ORDER BY m.seq",
      store::MEMORY_COLUMNS, store::MEMORY_FROM);
}

// The keys' times live in `texts`; a time that is not text is the error reading it as text gives.
Result<std::vector<ListKeys>> read_open_keys(store::DbConnection& conn, RowTexts& texts) {
  CAIRN_TRY(sql::Statement stmt, conn.prepare(kOpenKeys));
  CAIRN_CHECK(stmt.bind(1, std::string_view("archived")));
  std::vector<ListKeys> keys;
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    sql::Row row = stmt.row();
    CAIRN_TRY(int64_t seq, row.get_int(0));
    for (int i : {1, 2, 3}) {
      if (row.type(i) != SQLITE_TEXT) return row.get_text(i).error();
    }
    const std::string_view status = row.text_view(1);
    keys.push_back({seq, status == "pinned", status == "new", {}, {}});
    texts.add(row.text_view(2));
    texts.add(row.text_view(3));
  }
  CAIRN_CHECK(stmt.reset());
  for (size_t r = 0; r < keys.size(); ++r) {
    keys[r].updated_at = texts.at(r, 0);
    keys[r].created_at = texts.at(r, 1);
  }
  return keys;
}

// Reads the kept rows by_row[first, end), which follow each other in the keys' scan, with `span`
// (open_span_sql), each into its place in `out`.
Status read_open_span(sql::Statement& span, const std::vector<ListKeys>& keys,
                      const std::vector<std::pair<uint32_t, size_t>>& by_row, size_t first,
                      size_t end, std::vector<store::Memory>& out) {
  CAIRN_CHECK(span.reset());
  CAIRN_CHECK(span.bind(1, keys[by_row[first].first].seq));
  CAIRN_CHECK(span.bind(2, keys[by_row[end - 1].first].seq));
  CAIRN_CHECK(span.bind(3, std::string_view("archived")));
  for (size_t i = first; i < end; ++i) {
    CAIRN_TRY(bool found, span.step());
    if (!found) return CoreError("the memories listed changed while they were read");
    CAIRN_TRY(out[by_row[i].second], store::map_memory_row(span.row()));
  }
  return span.reset();
}

}  // namespace

std::vector<uint32_t> list_cut(const std::vector<ListKeys>& rows, size_t limit) {
  std::vector<uint32_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  cut(order, rows, limit);
  return order;
}

std::vector<uint32_t> newest_created_first(const std::vector<ListKeys>& rows,
                                           std::vector<uint32_t> chosen, size_t limit) {
  cut(chosen, rows, limit);
  std::stable_sort(chosen.begin(), chosen.end(),
                   [&](uint32_t a, uint32_t b) { return rows[a].created_at > rows[b].created_at; });
  return chosen;
}

Result<std::vector<store::Memory>> read_list_newest_first(store::DbConnection& conn,
                                                          size_t limit) {
  std::vector<store::Memory> out;
  CAIRN_CHECK(sql::in_one_read(conn, [&]() -> Status {
    RowTexts texts(2);
    CAIRN_TRY(std::vector<ListKeys> keys, read_open_keys(conn, texts));
    std::vector<uint32_t> all(keys.size());
    std::iota(all.begin(), all.end(), 0);
    const std::vector<uint32_t> order = newest_created_first(keys, std::move(all), limit);
    // Read in row order, each into its place: the table's pages are then met once each, in the
    // order they lie in the file.
    std::vector<std::pair<uint32_t, size_t>> by_row;  // index into keys, place in the answer
    by_row.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) by_row.emplace_back(order[i], i);
    std::sort(by_row.begin(), by_row.end());
    out.resize(order.size());
    CAIRN_TRY(sql::Statement whole, conn.prepare(whole_memory_by_seq_sql()));
    CAIRN_TRY(sql::Statement span, conn.prepare(open_span_sql()));
    // The kept rows come in spans of open rows that follow each other in the keys' scan (the list
    // keeps the memories changed last, and most were made not long before, so many lie side by
    // side): a span is read by one statement stepping through it, a lone row by its number.
    for (size_t first = 0; first < by_row.size();) {
      size_t end = first + 1;
      while (end < by_row.size() && by_row[end].first == by_row[end - 1].first + 1) ++end;
      if (end - first == 1) {
        CAIRN_TRY(out[by_row[first].second],
                  read_whole_memory(whole, keys[by_row[first].first].seq));
      } else {
        CAIRN_CHECK(read_open_span(span, keys, by_row, first, end, out));
      }
      first = end;
    }
    return {};
  }));
  return out;
}

}  // namespace cairn::views
