#include "core/views/suggestions.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "core/store/memory_query.h"
#include "core/views/word_runs.h"

namespace cairn::views {
namespace {

constexpr std::string_view kStopWords[] = {
    "the", "and",  "for", "with", "that", "this", "from", "are",     "was",     "not",     "but",
    "you", "your", "use", "los",  "las",  "del",  "con",  "por",     "para",    "que",     "una",
    "uno", "como", "sin", "sus",  "más",  "mas",  "user", "usuario", "project", "proyecto"};

// A set rather than a walk over the list: the walk was a tenth of the inbox's suggestions.
bool is_stop_word(std::string_view word) {
  static const TextSet kSet = [] {
    TextSet set;
    for (std::string_view stop : kStopWords) set.emplace(stop);
    return set;
  }();
  return kSet.contains(word);
}

// A pair qualifies when it shares at least 2 words and at least half of the larger set.
bool qualifies(size_t shared, size_t a, size_t b) {
  return shared >= 2 && static_cast<double>(shared) / static_cast<double>(std::max(a, b)) >= 0.5;
}

// The fewest shared words any qualifying partner of a set of this size needs.
size_t min_overlap(size_t size) { return std::max<size_t>(2, (size + 1) / 2); }

// Calls `take` with each compared word of the text, lower-cased (repeats included).
template <class F>
void for_each_word(std::string_view text, std::string& scratch, F&& take) {
  internal::for_each_run(text, scratch, [&](std::string_view, std::string_view word, size_t chars) {
    if (chars > 2 && !is_stop_word(word)) take(word);
  });
}

// Word sets as sorted, distinct word numbers, each made in a list reused from set to set and given
// at its exact size: the inbox's memo keeps 5,000 of them between calls. The filler words hold the
// numbering's first numbers, so one look-up both drops a filler word and numbers any other: a
// second set for the filler words made the word sets of a large inbox's first call 44 of its 110
// million instructions (bench/README.md, "The inbox's first paint: the word sets' numbering in one
// table").
class Interner {
 public:
  Interner() {
    for (std::string_view stop : kStopWords) words_.number(stop);
    fillers_ = static_cast<uint32_t>(words_.size());
  }

  std::vector<uint32_t> word_set(std::string_view name, std::string_view description) {
    set_.clear();
    auto take = [&](std::string_view, std::string_view word, size_t chars) {
      if (chars <= 2) return;
      const uint32_t id = words_.number(word);
      if (id >= fillers_) set_.push_back(id);
    };
    internal::for_each_run(name, scratch_, take);
    internal::for_each_run(description, scratch_, take);
    return finished_set();
  }
  std::vector<uint32_t> word_set(const std::vector<std::string>& words) {
    set_.clear();
    for (const std::string& word : words) set_.push_back(words_.number(word));
    return finished_set();
  }
  size_t size() const { return words_.size(); }

 private:
  std::vector<uint32_t> finished_set() {
    std::sort(set_.begin(), set_.end());
    set_.erase(std::unique(set_.begin(), set_.end()), set_.end());
    return std::vector<uint32_t>(set_.begin(), set_.end());
  }

  WordNumbers words_;
  uint32_t fillers_ = 0;  // the filler words' numbers are those below
  std::string scratch_;
  std::vector<uint32_t> set_;
};

// Comparing every pair is 12.5 million pairs at 5000 memories. Instead the words are renumbered by
// rarity (fewest sets first) and only a prefix of each set is indexed. If two sets share at least t
// words, their k-th smallest shared word (k <= t) lies within the first size - t + k words of each
// set, as t - k shared words still follow it. Every qualifying pair shares at least 2 words and at
// least min_overlap of either size, so with k = 2 a pair qualifies only if their prefixes share two
// words: a set meets just the sets that share two of its rarer words, and only those are counted
// in full. (With k = 1 most candidates shared a single word and were counted for nothing: 221,000
// counts for 172 qualifying pairs at 5,000 memories in overview_bench.) The joins are then made in
// the order of the plain walk (i ascending, then j ascending), which fixes the same roots.
//
// The walk over the postings is most of the work (1.1 million meetings with a later set a call at
// 5,000 memories), so each meeting costs one look-up: a stamp per set says whether set i met it
// once or twice, and the second meeting makes it a candidate at once, with no list of the sets
// met to go over and clear afterwards (53 million instructions a call before, 30 million after).
// The postings lie in one array by word and the clusters are gathered by counting first: a vector
// a word and a vector a set were 5 million of those 53 (bench/README.md, "The inbox's
// clustering: one look-up a meeting").
std::vector<std::vector<size_t>> cluster_word_sets(std::vector<std::vector<uint32_t>> sets,
                                                   size_t vocabulary) {
  const size_t n = sets.size();

  std::vector<uint32_t> df(vocabulary, 0);
  for (const auto& set : sets) {
    for (uint32_t w : set) ++df[w];
  }
  std::vector<uint32_t> by_rarity(vocabulary);
  std::iota(by_rarity.begin(), by_rarity.end(), 0);
  std::stable_sort(by_rarity.begin(), by_rarity.end(),
                   [&](uint32_t a, uint32_t b) { return df[a] < df[b]; });
  std::vector<uint32_t> rank(vocabulary);
  for (uint32_t r = 0; r < by_rarity.size(); ++r) rank[by_rarity[r]] = r;
  for (auto& set : sets) {
    for (uint32_t& w : set) w = rank[w];
    std::sort(set.begin(), set.end());
  }

  // Postings of each set's prefix, in ascending set order: the sets of word w are
  // posted[starts[w]] up to posted[starts[w + 1]]. Sets of fewer than 2 words never qualify and are
  // left out.
  auto prefix = [&](size_t i) {
    return sets[i].size() < 2 ? 0 : sets[i].size() - min_overlap(sets[i].size()) + 2;
  };
  std::vector<uint32_t> starts(vocabulary + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 0; k < prefix(i); ++k) ++starts[sets[i][k] + 1];
  }
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  std::vector<uint32_t> posted(starts.back());
  {
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      for (size_t k = 0; k < prefix(i); ++k) posted[next[sets[i][k]]++] = static_cast<uint32_t>(i);
    }
  }
  const uint32_t* const postings = posted.data();

  std::vector<size_t> parents(n);
  std::iota(parents.begin(), parents.end(), 0);
  // What set i has met of each later set: 2i + 1 once, 2i + 2 twice or more (earlier sets' stamps
  // are smaller, so none needs clearing).
  std::vector<uint32_t> met(n, 0);
  // The candidates of set i as bits over the set numbers, read back in ascending order.
  std::vector<uint64_t> candidates((n + 63) / 64, 0);
  std::vector<uint8_t> in_set(vocabulary, 0);  // the words of set i, for counting shared words
  for (size_t i = 0; i < n; ++i) {
    const size_t a = sets[i].size();
    if (a < 2) continue;
    const uint32_t once = static_cast<uint32_t>(2 * i + 1), twice = once + 1;
    bool any = false;
    for (size_t k = 0; k < prefix(i); ++k) {
      const uint32_t* first = postings + starts[sets[i][k]];
      const uint32_t* end = postings + starts[sets[i][k] + 1];
      for (const uint32_t* it = std::upper_bound(first, end, static_cast<uint32_t>(i)); it != end;
           ++it) {
        uint32_t& m = met[*it];
        if (m == once) {
          m = twice;
          const size_t b = sets[*it].size();
          // Too different in size, a qualifying pair could not share half of the larger set.
          if (2 * std::min(a, b) >= std::max(a, b)) {
            candidates[*it / 64] |= uint64_t{1} << (*it % 64);
            any = true;
          }
        } else if (m != twice) {
          m = once;
        }
      }
    }
    if (!any) continue;
    for (uint32_t w : sets[i]) in_set[w] = 1;
    for (size_t block = (i + 1) / 64; block < candidates.size(); ++block) {
      for (uint64_t bits = std::exchange(candidates[block], 0); bits != 0; bits &= bits - 1) {
        size_t j = block * 64 + static_cast<size_t>(std::countr_zero(bits));
        // Joining two members of one cluster changes nothing, so such a pair needs no count.
        size_t root_i = uf_find(parents, i);
        size_t root_j = uf_find(parents, j);
        if (root_i == root_j) continue;
        size_t shared = 0;
        for (uint32_t w : sets[j]) shared += in_set[w];
        if (qualifies(shared, a, sets[j].size())) parents[root_i] = root_j;
      }
    }
    for (uint32_t w : sets[i]) in_set[w] = 0;
  }

  // The clusters by ascending root, each member list ascending: sizes counted first, so only
  // clusters of two or more get a list.
  std::vector<uint32_t> size_of(n, 0);
  for (size_t i = 0; i < n; ++i) ++size_of[uf_find(parents, i)];
  std::vector<std::vector<size_t>> clusters;
  std::vector<uint32_t> cluster_of(n, 0);
  for (size_t root = 0; root < n; ++root) {
    if (size_of[root] < 2) continue;
    cluster_of[root] = static_cast<uint32_t>(clusters.size());
    clusters.emplace_back().reserve(size_of[root]);
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t root = parents[i];  // every path was compressed by the count above
    if (size_of[root] >= 2) clusters[cluster_of[root]].push_back(i);
  }
  return clusters;
}

}  // namespace

std::vector<std::string> suggestion_words(std::string_view name, std::string_view description) {
  std::vector<std::string> words;
  std::string scratch;
  auto take = [&](std::string_view word) { words.emplace_back(word); };
  for_each_word(name, scratch, take);
  for_each_word(description, scratch, take);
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

std::vector<std::vector<size_t>> similar_clusters(
    const std::vector<std::vector<std::string>>& word_sets) {
  Interner interner;
  std::vector<std::vector<uint32_t>> sets;
  sets.reserve(word_sets.size());
  for (const auto& words : word_sets) sets.push_back(interner.word_set(words));
  return cluster_word_sets(std::move(sets), interner.size());
}

Suggestion make_suggestion(std::string key, std::vector<store::Memory> members) {
  Suggestion s{std::move(key), "merge", std::move(members), {}};
  bool all_global = true;
  for (const store::Memory& m : s.memories) {
    if (m.project_name) s.projects.push_back(*m.project_name);
    if (m.scope != "global") all_global = false;
  }
  std::sort(s.projects.begin(), s.projects.end());
  s.projects.erase(std::unique(s.projects.begin(), s.projects.end()), s.projects.end());
  if (s.projects.size() >= 2 && !all_global) s.kind = "promote";
  return s;
}

namespace {

// The groups of the clusters of these word sets (one per memory of `list`), dismissed or not.
std::vector<OpenCluster> groups_of(const std::vector<ListedWords>& list,
                                   std::vector<std::vector<uint32_t>> sets, size_t vocabulary) {
  std::vector<OpenCluster> out;
  std::vector<std::string_view> ids;
  for (std::vector<size_t>& cluster : cluster_word_sets(std::move(sets), vocabulary)) {
    ids.clear();
    for (size_t i : cluster) ids.push_back(list[i].id);
    std::sort(ids.begin(), ids.end());
    out.push_back({fmt::format("{}", fmt::join(ids, ",")), std::move(cluster)});
  }
  return out;
}

std::vector<OpenCluster> without_dismissed(std::vector<OpenCluster> groups,
                                           const TextSet& dismissed) {
  std::erase_if(groups, [&](const OpenCluster& g) { return dismissed.contains(g.key); });
  return groups;
}

// The kept numbering starts afresh once it holds this many words more than twice those it held
// when it last started: words of memories edited or gone stay in it until then.
constexpr size_t kVocabularySlack = 4096;

}  // namespace

std::vector<OpenCluster> open_clusters(const std::vector<ListedWords>& list,
                                       const TextSet& dismissed) {
  Interner interner;
  std::vector<std::vector<uint32_t>> sets;
  sets.reserve(list.size());
  for (const ListedWords& m : list) sets.push_back(interner.word_set(m.name, m.description));
  return without_dismissed(groups_of(list, std::move(sets), interner.size()), dismissed);
}

// A memory's word set with the texts it was made from, and the call that last listed it at which
// place; the groups of the last call's list.
struct WordSetsMemo::State {
  struct Kept {
    std::string name, description;
    std::vector<uint32_t> set;
    uint64_t listed = 0;
    size_t at = 0;  // its place in that call's list
  };

  Interner interner;
  size_t interner_started = 0;  // words numbered after the call that started the numbering
  std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> kept;  // by memory id
  uint64_t calls = 0;
  size_t made = 0;
  // The groups of the last call's list, dismissed or not, while they stand for it.
  std::optional<std::vector<OpenCluster>> groups;
  size_t list_size = 0;  // the last call's list size
  size_t clusterings = 0;

  void start_afresh() {
    interner = Interner();
    kept = {};
    groups.reset();
  }
};

WordSetsMemo::WordSetsMemo() : state_(std::make_unique<State>()) {}
WordSetsMemo::~WordSetsMemo() = default;

void WordSetsMemo::forget() {
  std::lock_guard lock(mutex_);
  state_->start_afresh();
}

size_t WordSetsMemo::sets_made() const {
  std::lock_guard lock(mutex_);
  return state_->made;
}

size_t WordSetsMemo::clusterings() const {
  std::lock_guard lock(mutex_);
  return state_->clusterings;
}

std::vector<OpenCluster> WordSetsMemo::open_clusters(const std::vector<ListedWords>& list,
                                                     const TextSet& dismissed,
                                                     const util::StopFlag* stop) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  if (s.interner.size() > 2 * s.interner_started + kVocabularySlack) s.start_afresh();
  const bool starting = s.kept.empty();
  const uint64_t call = ++s.calls;
  // The same sets in the same places as in the last call give its groups again.
  bool same = s.groups && list.size() == s.list_size;
  std::vector<const std::vector<uint32_t>*> sets;
  sets.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const ListedWords& m = list[i];
    auto it = s.kept.find(m.id);
    if (it != s.kept.end() && it->second.listed == call) {
      // The same id twice in one list: the kept set stands for one of them only.
      s.made += list.size();
      ++s.clusterings;
      s.groups.reset();
      return views::open_clusters(list, dismissed);
    }
    if (it == s.kept.end() || it->second.name != m.name ||
        it->second.description != m.description) {
      State::Kept fresh{std::string(m.name), std::string(m.description),
                        s.interner.word_set(m.name, m.description)};
      it = s.kept.insert_or_assign(std::string(m.id), std::move(fresh)).first;
      ++s.made;
      same = false;
    } else if (it->second.at != i) {
      same = false;
    }
    it->second.listed = call;
    it->second.at = i;
    sets.push_back(&it->second.set);  // a map's elements stay put as it grows
  }
  if (starting) s.interner_started = s.interner.size();
  std::erase_if(s.kept, [&](const auto& entry) { return entry.second.listed != call; });
  s.list_size = list.size();
  if (!same && util::stopped(stop)) {
    // The kept groups are another list's: the next call must cluster.
    s.groups.reset();
    return {};
  }
  if (!same) {
    std::vector<std::vector<uint32_t>> copies;
    copies.reserve(sets.size());
    for (const std::vector<uint32_t>* set : sets) copies.push_back(*set);
    s.groups = groups_of(list, std::move(copies), s.interner.size());
    ++s.clusterings;
  }
  return without_dismissed(*s.groups, dismissed);
}

Result<TextSet> read_dismissed(store::DbConnection& conn) {
  CAIRN_TRY(std::vector<std::string> keys,
            conn.query_all("SELECT key FROM dismissed_suggestions",
                           [](const sql::Row& row) { return row.get_text(0); }));
  return TextSet(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
}

std::string whole_memory_by_seq_sql() {
  return fmt::format("SELECT {} FROM {} WHERE m.seq = ?1", store::MEMORY_COLUMNS,
                     store::MEMORY_FROM);
}

Result<store::Memory> read_whole_memory(sql::Statement& stmt, int64_t seq) {
  CAIRN_CHECK(stmt.reset());
  CAIRN_CHECK(stmt.bind(1, seq));
  CAIRN_TRY(bool found, stmt.step());
  if (!found) return CoreError(fmt::format("memory row {} is gone", seq));
  CAIRN_TRY(store::Memory m, store::map_memory_row(stmt.row()));
  CAIRN_CHECK(stmt.reset());
  return m;
}

namespace {

// The ids, names and descriptions of the memory list's cut (query_memory_list without a filter:
// same condition, same bound parameter, same order and limit, so the same scan and ties), with
// each row's number to read the few members whole afterwards: the 5,000 rows read whole were most
// of the inbox's suggestions (bench/README.md, "Long lists in the browser").
struct ListTexts {
  std::vector<int64_t> seqs;
  std::vector<std::string> ids, names, descriptions;

  std::vector<ListedWords> words() const {
    std::vector<ListedWords> out;
    out.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], names[i], descriptions[i]});
    return out;
  }
};

Result<ListTexts> read_list_texts(store::DbConnection& conn) {
  CAIRN_TRY(sql::Statement stmt,
            conn.prepare(fmt::format(
                "SELECT m.seq, m.id, m.name, m.description FROM (SELECT m.seq AS seq FROM "
                "memories m WHERE m.hidden_status IS NULL AND m.status != ?1\n"
                "         ORDER BY m.status = 'pinned' DESC, m.updated_at DESC LIMIT {}) AS top\n"
                "         CROSS JOIN memories m ON m.seq = top.seq",
                store::kMaxListLimit)));
  CAIRN_CHECK(stmt.bind(1, std::string_view("archived")));
  ListTexts out;
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    sql::Row row = stmt.row();
    CAIRN_TRY(int64_t seq, row.get_int(0));
    CAIRN_TRY(std::string id, row.get_text(1));
    CAIRN_TRY(std::string name, row.get_text(2));
    CAIRN_TRY(std::string description, row.get_text(3));
    out.seqs.push_back(seq);
    out.ids.push_back(std::move(id));
    out.names.push_back(std::move(name));
    out.descriptions.push_back(std::move(description));
  }
  return out;
}

}  // namespace

std::vector<Suggestion> suggestions_for(const std::vector<store::Memory>& memories,
                                        const TextSet& dismissed) {
  std::vector<ListedWords> list;
  list.reserve(memories.size());
  for (const store::Memory& m : memories) list.push_back({m.id, m.name, m.description});
  std::vector<Suggestion> out;
  for (OpenCluster& cluster : open_clusters(list, dismissed)) {
    std::vector<store::Memory> members;
    for (size_t i : cluster.members) members.push_back(memories[i]);
    out.push_back(make_suggestion(std::move(cluster.key), std::move(members)));
  }
  return out;
}

namespace {

// The ids, names and descriptions of every memory the list can show, in no order, or none when
// there are more of them than the list's cut holds.
Result<std::optional<ListTexts>> read_uncut_list_texts(store::DbConnection& conn) {
  CAIRN_TRY(sql::Statement stmt,
            conn.prepare(fmt::format("SELECT m.id, m.name, m.description FROM memories m WHERE "
                                     "m.hidden_status IS NULL AND m.status != ?1 LIMIT {}",
                                     store::kMaxListLimit + 1)));
  CAIRN_CHECK(stmt.bind(1, std::string_view("archived")));
  ListTexts out;
  while (true) {
    CAIRN_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    if (out.ids.size() == store::kMaxListLimit) return std::optional<ListTexts>();
    sql::Row row = stmt.row();
    CAIRN_TRY(std::string id, row.get_text(0));
    CAIRN_TRY(std::string name, row.get_text(1));
    CAIRN_TRY(std::string description, row.get_text(2));
    out.ids.push_back(std::move(id));
    out.names.push_back(std::move(name));
    out.descriptions.push_back(std::move(description));
  }
  return std::optional<ListTexts>(std::move(out));
}

}  // namespace

Result<size_t> count_suggestions(store::DbConnection& conn, std::optional<int64_t> not_archived) {
  // Which memories share enough words does not depend on their order, nor do the groups' keys
  // (their ids sorted), so when every memory the list can show is within its cut the count needs
  // neither the list's order nor its rows found again by number: at 1,000 memories the ordered
  // read was 6.7 million of the count's 13.1 million instructions, the read in no order 2.4.
  std::optional<ListTexts> uncut;
  if (!not_archived || *not_archived <= static_cast<int64_t>(store::kMaxListLimit)) {
    CAIRN_TRY(uncut, read_uncut_list_texts(conn));
  }
  ListTexts list;
  if (uncut) {
    list = std::move(*uncut);
  } else {
    CAIRN_TRY(list, read_list_texts(conn));
  }
  CAIRN_TRY(TextSet dismissed, read_dismissed(conn));
  return open_clusters(list.words(), dismissed).size();
}

Result<std::vector<Suggestion>> build_suggestions(store::DbConnection& conn) {
  std::vector<Suggestion> out;
  // One snapshot: every member found in the list is then found again when read whole.
  CAIRN_CHECK(sql::in_one_read(conn, [&]() -> Status {
    CAIRN_TRY(ListTexts list, read_list_texts(conn));
    CAIRN_TRY(TextSet dismissed, read_dismissed(conn));
    CAIRN_TRY(sql::Statement whole, conn.prepare(whole_memory_by_seq_sql()));
    for (OpenCluster& cluster : open_clusters(list.words(), dismissed)) {
      std::vector<store::Memory> members;
      members.reserve(cluster.members.size());
      for (size_t i : cluster.members) {
        CAIRN_TRY(store::Memory m, read_whole_memory(whole, list.seqs[i]));
        members.push_back(std::move(m));
      }
      out.push_back(make_suggestion(std::move(cluster.key), std::move(members)));
    }
    return {};
  }));
  return out;
}

}  // namespace cairn::views
