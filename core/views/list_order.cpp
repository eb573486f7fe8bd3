#include "core/views/list_order.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/views/row_spans.h"
#include "core/views/suggestions.h"

namespace cairn::views {
namespace {

// True when row a comes before row b in the memory list.
bool listed_before(const ListKeys& a, const ListKeys& b) {
  if (a.pinned != b.pinned) return a.pinned;
  // One comparison of the times rather than a test for equality and then another for order.
  if (const int order = a.updated_at.compare(b.updated_at); order != 0) return order > 0;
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
// The keys of one span of row numbers.
constexpr const char* kOpenKeys =
    "SELECT m.seq, m.status, m.updated_at, m.created_at FROM memories m "
    "WHERE m.seq BETWEEN ?2 AND ?3 AND m.hidden_status IS NULL AND m.status != ?1 ORDER BY m.seq";

// The open memories whose row numbers lie from ?1 to ?2, read whole in row order: the keys' scan's
// condition, so in one read transaction it gives exactly the rows the scan gave in that span.
std::string open_span_sql() {
  return fmt::format(
      "SELECT {} FROM {} WHERE m.seq BETWEEN ?1 AND ?2 AND m.hidden_status IS NULL AND "
      "m.status != ?3 ORDER BY m.seq",
      store::MEMORY_COLUMNS, store::MEMORY_FROM);
}

// The keys' times live in `texts`; a time that is not text is the error reading it as text gives.
Result<std::vector<ListKeys>> read_open_keys(store::DbConnection& conn, SeqSpan span,
                                             RowTexts& texts) {
  CAIRN_TRY(sql::Statement stmt, conn.prepare(kOpenKeys));
  CAIRN_CHECK(stmt.bind(1, std::string_view("archived")));
  CAIRN_CHECK(stmt.bind(2, span.first));
  CAIRN_CHECK(stmt.bind(3, span.last));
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

// Every open row's keys, each span of the table read on a connection of its own at once, the spans'
// keys one after the other. `texts` holds one buffer a span, made here, and must outlive the keys.
Result<std::vector<ListKeys>> read_all_open_keys(std::span<store::DbConnection* const> conns,
                                                 std::vector<RowTexts>& texts) {
  CAIRN_TRY(std::vector<SeqSpan> spans, memory_spans(*conns.front(), conns.size()));
  texts.assign(spans.size(), RowTexts(2));
  std::vector<std::vector<ListKeys>> parts(spans.size());
  CAIRN_CHECK(side_by_side(spans.size(), [&](size_t i) -> Status {
    CAIRN_TRY(parts[i], read_open_keys(*conns[i], spans[i], texts[i]));
    return {};
  }));
  std::vector<ListKeys> keys;
  for (const std::vector<ListKeys>& part : parts) keys.insert(keys.end(), part.begin(), part.end());
  return keys;
}

// Reads the kept rows by_row[first, end) (in row order) whole on `conn`, each into its place in
// `out`.
Status read_kept_rows(store::DbConnection& conn, const std::vector<ListKeys>& keys,
                      const std::vector<std::pair<uint32_t, size_t>>& by_row, size_t first,
                      size_t end, std::vector<store::Memory>& out) {
  if (first == end) return {};
  CAIRN_TRY(sql::Statement whole, conn.prepare(whole_memory_by_seq_sql()));
  CAIRN_TRY(sql::Statement span, conn.prepare(open_span_sql()));
  // The kept rows come in spans of open rows that follow each other in the keys' scan (the list
  // keeps the memories changed last, and most were made not long before, so many lie side by
  // side): a span is read by one statement stepping through it, a lone row by its number.
  for (size_t from = first; from < end;) {
    size_t to = from + 1;
    while (to < end && by_row[to].first == by_row[to - 1].first + 1) ++to;
    if (to - from == 1) {
      CAIRN_TRY(out[by_row[from].second], read_whole_memory(whole, keys[by_row[from].first].seq));
    } else {
      CAIRN_CHECK(read_open_span(span, keys, by_row, from, to, out));
    }
    from = to;
  }
  return {};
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
    store::DbConnection* const one[] = {&conn};
    CAIRN_TRY(out, read_list_newest_first(one, limit));
    return {};
  }));
  return out;
}

Result<std::vector<store::Memory>> read_list_newest_first(
    std::span<store::DbConnection* const> conns, size_t limit) {
  std::vector<RowTexts> texts;
  CAIRN_TRY(std::vector<ListKeys> keys, read_all_open_keys(conns, texts));
  std::vector<uint32_t> all(keys.size());
  std::iota(all.begin(), all.end(), 0);
  const std::vector<uint32_t> order = newest_created_first(keys, std::move(all), limit);
  // Read in row order, each into its place: the table's pages are then met once each, in the
  // order they lie in the file.
  std::vector<std::pair<uint32_t, size_t>> by_row;  // index into keys, place in the answer
  by_row.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) by_row.emplace_back(order[i], i);
  std::sort(by_row.begin(), by_row.end());
  std::vector<store::Memory> out(order.size());
  // The kept rows in as many consecutive shares as there are connections, each share on its own.
  const size_t shares = std::min(conns.size(), std::max<size_t>(1, by_row.size()));
  const size_t per_share = (by_row.size() + shares - 1) / shares;
  CAIRN_CHECK(side_by_side(shares, [&](size_t i) {
    const size_t first = std::min(by_row.size(), i * per_share);
    const size_t end = std::min(by_row.size(), first + per_share);
    return read_kept_rows(*conns[i], keys, by_row, first, end, out);
  }));
  return out;
}

}  // namespace cairn::views
