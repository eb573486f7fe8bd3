#include "core/store/memory_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <variant>

#include "core/util/text.h"

namespace cairn::store {

namespace {

using Param = std::variant<int64_t, std::string>;

// Collects the WHERE conditions and their parameters, numbering each "?{}" as it is added.
class Conditions {
 public:
  void add(std::string condition) { conditions_.push_back(std::move(condition)); }
  void add(std::string_view templ, Param value) {
    params_.push_back(std::move(value));
    conditions_.push_back(fmt::format(fmt::runtime(templ), fmt::format("?{}", params_.size())));
  }
  std::string joined() const { return fmt::format("{}", fmt::join(conditions_, " AND ")); }
  Status bind(sql::Statement& stmt) const {
    for (size_t i = 0; i < params_.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      CAIRN_CHECK(std::visit([&](const auto& v) { return stmt.bind(index, v); }, params_[i]));
    }
    return {};
  }

 private:
  std::vector<std::string> conditions_;
  std::vector<Param> params_;
};

}  // namespace

Result<std::vector<Memory>> query_memory_list(DbConnection& conn, const MemoryFilter& filter) {
  Conditions where;
  where.add("m.hidden_status IS NULL");
  if (!filter.status || *filter.status == "active") {
    where.add("m.status != {}", std::string("archived"));
  } else if (*filter.status != "all") {
    where.add("m.status = {}", *filter.status);
  }
  if (filter.project_id) where.add("m.project_id = {}", *filter.project_id);
  if (filter.scope) where.add("m.scope = {}", *filter.scope);
  if (filter.type) where.add("m.type = {}", *filter.type);
  const uint64_t limit = std::min(filter.limit.value_or(kDefaultListLimit), kMaxListLimit);

  std::vector<std::string> terms;
  if (filter.query) terms = fts_query_terms(*filter.query);

  std::string sql;
  if (!terms.empty()) {
    where.add("memories_fts MATCH {}", fmt::format("{}", fmt::join(terms, " OR ")));
    // bm25 ranks lower-is-better; the weights follow the index's columns: name, description, body.
    // Ranked and cut on the row ids, the kept rows read whole after the cut, as below: every
    // match's whole row went into the sorter before (a third of search_ideas).
    sql = fmt::format(
        "SELECT {} FROM (SELECT m.seq AS seq FROM memories_fts\n"
        "         JOIN memories m ON m.seq = memories_fts.rowid WHERE {}\n"
        "         ORDER BY bm25(memories_fts, 6.0, 3.0, 1.0) LIMIT {}) AS top\n"
        "         CROSS JOIN memories m ON m.seq = top.seq\n"
        "         LEFT JOIN projects p ON p.id = m.project_id",
        MEMORY_COLUMNS, where.joined(), limit);
  } else {
    // The rows are ordered and cut by their ids alone, then read whole in that order: sorting whole
    // rows copied every body into the sort, which took 180 ms instead of 60 at 50,000 memories
    // (bench/commands_bench). The inner query keeps the plain query's scan and its ordering, ties
    // in scan order included, and CROSS JOIN keeps that order as the outer loop.
    sql = fmt::format(
        "SELECT {} FROM (SELECT m.seq AS seq FROM memories m WHERE {}\n"
        "         ORDER BY m.status = 'pinned' DESC, m.updated_at DESC LIMIT {}) AS top\n"
        "         CROSS JOIN memories m ON m.seq = top.seq\n"
        "         LEFT JOIN projects p ON p.id = m.project_id",
        MEMORY_COLUMNS, where.joined(), limit);
  }

  CAIRN_TRY(sql::Statement stmt, conn.prepare(sql));
  CAIRN_CHECK(where.bind(stmt));
  return collect_memories(stmt);
}

// Splitting at everything but letters and digits leaves no quote, asterisk or operator in a term,
// so the terms cannot change the meaning of the FTS5 query.
std::vector<std::string> fts_query_terms(std::string_view text) {
  std::vector<std::string> terms;
  for (std::string_view piece : util::alphanumeric_runs(text)) {
    if (terms.size() == kMaxQueryTerms) break;
    if (util::count_chars(piece) < 2) continue;
    terms.push_back(fmt::format("\"{}\"*", util::to_lower(piece)));
  }
  return terms;
}

// Sorts positions and moves each memory once: the stable sort moving whole memories about was 5%
// of the ideas page (bench/commands_bench).
void sort_newest_first(std::vector<Memory>& memories) {
  std::vector<uint32_t> order(memories.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return memories[a].created_at > memories[b].created_at;
  });
  std::vector<Memory> sorted;
  sorted.reserve(memories.size());
  for (uint32_t i : order) sorted.push_back(std::move(memories[i]));
  memories = std::move(sorted);
}

}  // namespace cairn::store
