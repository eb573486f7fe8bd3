#include "core/views/inbox.h"

#include <array>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/store/memory_query.h"
#include "core/views/row_spans.h"

namespace cairn::views {
namespace {

// Every open memory's sort keys and short texts, in the table's row order, and the proposals read
// whole on the way (one scan instead of a scan and 4,000 lookups by row number: the lookups and
// their resets were a fifth of the inbox at 50,000 memories). The texts live in buffers of their
// span's own; the views into them are made once each is complete.
struct OpenRows {
  std::vector<ListKeys> keys;
  std::vector<ListedWords> words;
  std::unordered_map<uint32_t, store::Memory> proposed;  // by row, the proposals whole
};

// The columns of MEMORY_COLUMNS, in its order so that map_memory_row reads a proposal, with the
// body and the project's name read for proposals only, and the row number last; the rows of one
// span of row numbers.
constexpr const char* kOpenRows =
    "SELECT m.id, m.name, m.description, CASE WHEN m.status = 'new' THEN m.body ELSE '' END, "
    "m.type, m.scope, m.topic, m.project_id, CASE WHEN m.status = 'new' THEN (SELECT p.name FROM "
    "projects p WHERE p.id = m.project_id) END, m.status, m.author, m.origin_session, "
    "m.source_path, m.created_at, m.updated_at, m.use_count, m.seq FROM memories m "
    "WHERE m.seq BETWEEN ?2 AND ?3 AND m.hidden_status IS NULL AND m.status != ?1 ORDER BY m.seq";
enum Column {
  kId = 0,
  kName = 1,
  kDescription = 2,
  kStatus = 9,
  kCreated = 13,
  kUpdated = 14,
  kSeq = 16
};

Result<OpenRows> read_open_span(store::DbConnection& conn, SeqSpan span, RowTexts& texts) {
  // One scan of the span in row order, the order the list's ties keep (see list_cut).
  CAIRN_TRY(sql::Statement stmt, conn.prepare(kOpenRows));
  CAIRN_CHECK(stmt.bind(1, std::string_view("archived")));
  CAIRN_CHECK(stmt.bind(2, span.first));
  CAIRN_CHECK(stmt.bind(3, span.last));
  constexpr int kTexts[] = {kUpdated, kCreated, kId, kName, kDescription};
  OpenRows out;
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    sql::Row row = stmt.row();
    CAIRN_TRY(int64_t seq, row.get_int(kSeq));
    CAIRN_TRY(const std::string_view status, row.get_text_view(kStatus));
    std::array<std::string_view, std::size(kTexts)> row_texts;
    for (size_t k = 0; k < row_texts.size(); ++k) {
      CAIRN_TRY(row_texts[k], row.get_text_view(kTexts[k]));
    }
    const bool proposed = status == "new";
    if (proposed) {
      CAIRN_TRY(store::Memory m, store::map_memory_row(row));
      out.proposed.emplace(static_cast<uint32_t>(out.keys.size()), std::move(m));
    }
    out.keys.push_back({seq, status == "pinned", proposed, {}, {}});
    for (std::string_view text : row_texts) texts.add(text);
  }
  CAIRN_CHECK(stmt.reset());
  out.words.reserve(out.keys.size());
  for (size_t r = 0; r < out.keys.size(); ++r) {
    out.keys[r].updated_at = texts.at(r, 0);
    out.keys[r].created_at = texts.at(r, 1);
    out.words.push_back({texts.at(r, 2), texts.at(r, 3), texts.at(r, 4)});
  }
  return out;
}

// The spans' rows one after the other: the whole table's open rows in row order. The rows are
// counted first, so that each list is made once at its size rather than grown span by span.
OpenRows join_spans(std::vector<OpenRows> parts) {
  OpenRows out;
  size_t rows = 0;
  for (const OpenRows& part : parts) rows += part.keys.size();
  out.keys.reserve(rows);
  out.words.reserve(rows);
  for (OpenRows& part : parts) {
    const auto offset = static_cast<uint32_t>(out.keys.size());
    out.keys.insert(out.keys.end(), part.keys.begin(), part.keys.end());
    out.words.insert(out.words.end(), part.words.begin(), part.words.end());
    for (auto& [row, memory] : part.proposed) out.proposed.emplace(row + offset, std::move(memory));
  }
  return out;
}

// Every open row, each span of the table read on a connection of its own at once. `texts` holds
// one buffer a span, made here, and must outlive the rows.
Result<OpenRows> read_open_rows(std::span<store::DbConnection* const> conns,
                                std::vector<RowTexts>& texts) {
  CAIRN_TRY(std::vector<SeqSpan> spans, memory_spans(*conns.front(), conns.size()));
  texts.assign(spans.size(), RowTexts(5));
  std::vector<OpenRows> parts(spans.size());
  CAIRN_CHECK(side_by_side(spans.size(), [&](size_t i) -> Status {
    CAIRN_TRY(parts[i], read_open_span(*conns[i], spans[i], texts[i]));
    return {};
  }));
  return join_spans(std::move(parts));
}

}  // namespace

std::vector<uint32_t> proposal_order(const std::vector<ListKeys>& rows, size_t limit) {
  std::vector<uint32_t> proposed;
  for (uint32_t i = 0; i < rows.size(); ++i) {
    if (rows[i].proposed) proposed.push_back(i);
  }
  return newest_created_first(rows, std::move(proposed), limit);
}

Result<Inbox> read_inbox(store::DbConnection& conn, WordSetsMemo* memo) {
  Inbox inbox;
  CAIRN_CHECK(sql::in_one_read(conn, [&]() -> Status {
    store::DbConnection* const one[] = {&conn};
    CAIRN_TRY(inbox, read_inbox(one, memo));
    return {};
  }));
  return inbox;
}

Result<Inbox> read_inbox(std::span<store::DbConnection* const> conns, WordSetsMemo* memo,
                         const util::StopFlag* stop) {
  store::DbConnection& conn = *conns.front();
  Inbox inbox;
  std::vector<RowTexts> texts;
  CAIRN_TRY(OpenRows open, read_open_rows(conns, texts));

  // The proposals and their chats' labels on one side, the memory list's clusters on the other:
  // neither reads what the other makes, and each was a long serial stretch of the command (the
  // labels' 2,000 lookups, the clustering of 5,000 memories). With one connection they run in turn.
  std::unordered_map<uint32_t, size_t> proposal_at;  // row -> place among the proposals
  auto proposals_and_labels = [&](store::DbConnection& on) -> Status {
    const std::vector<uint32_t> proposals = proposal_order(open.keys, kInboxLimit);
    inbox.proposals.reserve(proposals.size());
    for (uint32_t r : proposals) {
      proposal_at.emplace(r, inbox.proposals.size());
      inbox.proposals.push_back(std::move(open.proposed.at(r)));
    }
    CAIRN_TRY(inbox.chat_titles, origin_chat_labels(on, inbox.proposals));
    return {};
  };
  std::vector<uint32_t> listed;
  std::vector<OpenCluster> clusters;
  auto list_clusters = [&]() -> Status {
    listed = list_cut(open.keys, store::kMaxListLimit);
    std::vector<ListedWords> words;
    words.reserve(listed.size());
    for (uint32_t r : listed) words.push_back(open.words[r]);
    CAIRN_TRY(TextSet dismissed, read_dismissed(conn));
    if (util::stopped(stop)) return CoreError(util::kCallDropped);
    clusters = memo ? memo->open_clusters(words, dismissed, stop) : open_clusters(words, dismissed);
    if (util::stopped(stop)) return CoreError(util::kCallDropped);
    return {};
  };
  if (conns.size() > 1) {
    CAIRN_CHECK(side_by_side(2, [&](size_t i) -> Status {
      return i == 0 ? list_clusters() : proposals_and_labels(*conns[1]);
    }));
  } else {
    CAIRN_CHECK(proposals_and_labels(conn));
    CAIRN_CHECK(list_clusters());
  }
  if (util::stopped(stop)) return CoreError(util::kCallDropped);

  CAIRN_TRY(sql::Statement whole, conn.prepare(whole_memory_by_seq_sql()));
  for (OpenCluster& cluster : clusters) {
    std::vector<store::Memory> members;
    members.reserve(cluster.members.size());
    for (size_t i : cluster.members) {
      const uint32_t r = listed[i];
      if (auto known = proposal_at.find(r); known != proposal_at.end()) {
        members.push_back(inbox.proposals[known->second]);
        continue;
      }
      CAIRN_TRY(store::Memory m, read_whole_memory(whole, open.keys[r].seq));
      members.push_back(std::move(m));
    }
    inbox.suggestions.push_back(make_suggestion(std::move(cluster.key), std::move(members)));
  }
  return inbox;
}

}  // namespace cairn::views
