#include "core/views/list_order.h"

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
    std::vector<std::pair<int64_t, size_t>> by_row;  // row number, place in the answer
    by_row.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) by_row.emplace_back(keys[order[i]].seq, i);
    std::sort(by_row.begin(), by_row.end());
    CAIRN_TRY(sql::Statement whole, conn.prepare(whole_memory_by_seq_sql()));
    out.resize(order.size());
    for (const auto& [seq, place] : by_row) {
      CAIRN_TRY(out[place], read_whole_memory(whole, seq));
    }
    return {};
  }));
  return out;
}

}  // namespace cairn::views
