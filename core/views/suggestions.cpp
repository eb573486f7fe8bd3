#include "core/views/suggestions.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "core/store/memory_query.h"
#include "core/util/text.h"

namespace cairn::views {
namespace {

constexpr std::string_view kStopWords[] = {
    "the", "and",  "for", "with", "that", "this", "from", "are",     "was",     "not",     "but",
    "you", "your", "use", "los",  "las",  "del",  "con",  "por",     "para",    "que",     "una",
    "uno", "como", "sin", "sus",  "más",  "mas",  "user", "usuario", "project", "proyecto"};

bool is_stop_word(std::string_view word) {
  return std::find(std::begin(kStopWords), std::end(kStopWords), word) != std::end(kStopWords);
}

// A pair qualifies when it shares at least 2 words and at least half of the larger set.
bool qualifies(size_t shared, size_t a, size_t b) {
  return shared >= 2 && static_cast<double>(shared) / static_cast<double>(std::max(a, b)) >= 0.5;
}

// The fewest shared words any qualifying partner of a set of this size needs.
size_t min_overlap(size_t size) { return std::max<size_t>(2, (size + 1) / 2); }

size_t count_shared(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t shared = 0;
  auto x = a.begin(), y = b.begin();
  while (x != a.end() && y != b.end()) {
    if (*x < *y) {
      ++x;
    } else if (*y < *x) {
      ++y;
    } else {
      ++shared, ++x, ++y;
    }
  }
  return shared;
}

}  // namespace

std::vector<std::string> suggestion_words(std::string_view name, std::string_view description) {
  std::string text = fmt::format("{} {}", name, description);
  std::vector<std::string> words;
  for (std::string_view run : util::alphanumeric_runs(text)) {
    std::string word = util::to_lower(run);
    if (util::count_chars(word) > 2 && !is_stop_word(word)) words.push_back(std::move(word));
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

size_t uf_find(std::vector<size_t>& parents, size_t index) {
  size_t root = index;
  while (parents[root] != root) root = parents[root];
  while (parents[index] != root) index = std::exchange(parents[index], root);
  return root;
}

// Comparing every pair is 12.5 million pairs at 5000 memories. Instead each set's words are
// numbered by rarity (fewest memories first) and only a prefix of each set is indexed: a pair that
// shares at least t words must share one of the first size - t + 1 words of each set under any
// common order, and t is at least min_overlap of either size. So a set meets only the candidates
// that share one of its rarest words, and each is checked exactly. The joins are then made in the
// order of the plain walk (i ascending, j ascending), which fixes the same roots.
std::vector<std::vector<size_t>> similar_clusters(
    const std::vector<std::vector<std::string>>& word_sets) {
  const size_t n = word_sets.size();

  // Words to numbers, rarest first.
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<uint32_t> df;
  std::vector<std::vector<uint32_t>> sets(n);
  for (size_t i = 0; i < n; ++i) {
    sets[i].reserve(word_sets[i].size());
    for (const std::string& word : word_sets[i]) {
      auto [it, added] = ids.try_emplace(word, static_cast<uint32_t>(df.size()));
      if (added) df.push_back(0);
      ++df[it->second];
      sets[i].push_back(it->second);
    }
  }
  std::vector<uint32_t> by_rarity(df.size());
  std::iota(by_rarity.begin(), by_rarity.end(), 0);
  std::stable_sort(by_rarity.begin(), by_rarity.end(),
                   [&](uint32_t a, uint32_t b) { return df[a] < df[b]; });
  std::vector<uint32_t> rank(df.size());
  for (uint32_t r = 0; r < by_rarity.size(); ++r) rank[by_rarity[r]] = r;
  for (std::vector<uint32_t>& set : sets) {
    for (uint32_t& word : set) word = rank[word];
    std::sort(set.begin(), set.end());
  }

  // Postings of each set's prefix, in ascending set order.
  auto prefix = [&](size_t i) { return sets[i].size() - min_overlap(sets[i].size()) + 1; };
  std::vector<std::vector<uint32_t>> postings(df.size());
  for (size_t i = 0; i < n; ++i) {
    if (sets[i].size() < 2) continue;
    for (size_t k = 0; k < prefix(i); ++k) postings[sets[i][k]].push_back(static_cast<uint32_t>(i));
  }

  std::vector<size_t> parents(n);
  std::iota(parents.begin(), parents.end(), 0);
  std::vector<uint32_t> seen(n, UINT32_MAX);
  std::vector<uint32_t> candidates;
  for (size_t i = 0; i < n; ++i) {
    const size_t a = sets[i].size();
    if (a < 2) continue;
    candidates.clear();
    for (size_t k = 0; k < prefix(i); ++k) {
      const std::vector<uint32_t>& list = postings[sets[i][k]];
      for (auto it = std::upper_bound(list.begin(), list.end(), static_cast<uint32_t>(i));
           it != list.end(); ++it) {
        if (seen[*it] == i) continue;
        seen[*it] = static_cast<uint32_t>(i);
        const size_t b = sets[*it].size();
        if (2 * std::min(a, b) < std::max(a, b)) continue;  // too different in size to qualify
        candidates.push_back(*it);
      }
    }
    std::sort(candidates.begin(), candidates.end());
    for (uint32_t j : candidates) {
      if (qualifies(count_shared(sets[i], sets[j]), a, sets[j].size())) {
        size_t root_i = uf_find(parents, i);
        parents[root_i] = uf_find(parents, j);
      }
    }
  }

  std::vector<std::vector<size_t>> by_root(n);
  for (size_t i = 0; i < n; ++i) by_root[uf_find(parents, i)].push_back(i);
  std::vector<std::vector<size_t>> clusters;
  for (std::vector<size_t>& members : by_root) {
    if (members.size() >= 2) clusters.push_back(std::move(members));
  }
  return clusters;
}

std::vector<Suggestion> suggestions_for(const std::vector<store::Memory>& memories,
                                        const TextSet& dismissed) {
  std::vector<std::vector<std::string>> word_sets;
  word_sets.reserve(memories.size());
  for (const store::Memory& m : memories) {
    word_sets.push_back(suggestion_words(m.name, m.description));
  }

  std::vector<Suggestion> out;
  for (const std::vector<size_t>& cluster : similar_clusters(word_sets)) {
    std::vector<std::string> ids;
    for (size_t i : cluster) ids.push_back(memories[i].id);
    std::sort(ids.begin(), ids.end());
    std::string key = fmt::format("{}", fmt::join(ids, ","));
    if (dismissed.contains(key)) continue;

    Suggestion s{std::move(key), "merge", {}, {}};
    bool all_global = true;
    for (size_t i : cluster) {
      const store::Memory& m = memories[i];
      s.memories.push_back(m);
      if (m.project_name) s.projects.push_back(*m.project_name);
      if (m.scope != "global") all_global = false;
    }
    std::sort(s.projects.begin(), s.projects.end());
    s.projects.erase(std::unique(s.projects.begin(), s.projects.end()), s.projects.end());
    if (s.projects.size() >= 2 && !all_global) s.kind = "promote";
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<Suggestion>> build_suggestions(store::DbConnection& conn) {
  store::MemoryFilter filter;
  filter.limit = store::kMaxListLimit;
  CAIRN_TRY(std::vector<store::Memory> memories, store::query_memory_list(conn, filter));
  CAIRN_TRY(std::vector<std::string> keys,
            conn.query_all("SELECT key FROM dismissed_suggestions",
                           [](const sql::Row& row) { return row.get_text(0); }));
  TextSet dismissed(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
  return suggestions_for(memories, dismissed);
}

}  // namespace cairn::views
