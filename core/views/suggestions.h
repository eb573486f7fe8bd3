// Merge and promote suggestions: groups of memories whose names and descriptions share at least
// half of their words.
//
// Two memories are similar when their word sets share at least 2 words and at least half of the
// larger set; similar pairs join into clusters (union-find), and each cluster of two or more is one
// suggestion unless the user dismissed exactly that group. A group spread over two or more
// projects, not all of it global, is offered for promotion; any other for merging.
// build_suggestions reads only, on the caller's connection, in one read transaction (or the
// caller's); the rest is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.h"
#include "core/store/memory.h"
#include "core/util/stop_flag.h"
#include "core/views/words.h"

namespace cairn::views {

struct Suggestion {
  std::string key;                      // the members' ids, sorted, joined with ","
  std::string kind;                     // "promote" or "merge"
  std::vector<store::Memory> memories;  // in the order of the memory list
  std::vector<std::string> projects;    // distinct project names, sorted

  bool operator==(const Suggestion&) const = default;
};

// The sorted, distinct words compared for suggestions: runs of letters and digits of
// "{name} {description}", fully lower-cased, longer than 2 characters, without a short list of
// English and Spanish filler words.
std::vector<std::string> suggestion_words(std::string_view name, std::string_view description);

// The root of index's cluster; every index on the way is pointed at the root.
size_t uf_find(std::vector<size_t>& parents, size_t index);

// The clusters of two or more similar word sets (each sorted and distinct), as ascending index
// lists, ordered by the index of their union-find root. Pairs are joined in the order i < j, i
// ascending then j ascending, by hanging i's root under j's root, so the roots and thus the order
// are those of a plain walk over every pair.
std::vector<std::vector<size_t>> similar_clusters(
    const std::vector<std::vector<std::string>>& word_sets);

// A memory of the list as the suggestions compare it: its id and the texts its words come from.
struct ListedWords {
  std::string_view id;
  std::string_view name;
  std::string_view description;
};

// A group to offer: its key and its members' indexes in the list, ascending.
struct OpenCluster {
  std::string key;
  std::vector<size_t> members;
};

// The groups of similar memories among `list` (the memory list order), in the order of
// similar_clusters, dismissed keys left out.
std::vector<OpenCluster> open_clusters(const std::vector<ListedWords>& list,
                                       const TextSet& dismissed);

// open_clusters for a memory list that changes a few memories at a time (an approval moves one
// memory to the list's top and another off its end). A memory's word set depends on its name and
// description alone, and splitting and numbering the words of 5,000 memories was an eighth of the
// inbox's command at 50,000 memories (54 of 448 million instructions; bench/README.md, "The inbox
// after an approval"). The memo keeps each listed memory's word set, by id, with a copy of the two
// texts it was made from, and makes again only the sets of memories that are new or whose texts
// changed. The clustering runs on every call over the kept sets, and its result does not depend on
// how the words are numbered, so the groups are exactly those of open_clusters. What it keeps: the
// texts and sets of the last list's memories (about 0.5 MiB of text for the 5,000 of the large
// generated data), and a word numbering that starts afresh once it has grown past twice its size
// when it last started (plus 4,096 words). When every memory of the list is where it was in the
// last call and none changed its texts (another table changed, such as a project's name), the
// last call's groups are given again without clustering: the clustering was 52 of the 395 million
// instructions of the inbox's command after such a commit (bench/README.md, "The inbox after an
// approval"). Thread-safe: calls run one at a time.
class WordSetsMemo {
 public:
  WordSetsMemo();
  ~WordSetsMemo();
  WordSetsMemo(const WordSetsMemo&) = delete;
  WordSetsMemo& operator=(const WordSetsMemo&) = delete;

  // Once `stop` is set the call ends before the clustering, with no groups, and leaves the
  // clustering to the next call (its kept sets are whole: each made from the texts it keeps).
  std::vector<OpenCluster> open_clusters(const std::vector<ListedWords>& list,
                                         const TextSet& dismissed,
                                         const util::StopFlag* stop = nullptr);

  // Drops every kept set and the last call's groups, giving their memory back to the allocator;
  // the next call makes every set again, as the first one did. For a window that has rested since
  // its last large screen.
  void forget();

  // Word sets made by the calls so far, for tests: a call that finds every memory kept adds none.
  size_t sets_made() const;
  // Times the calls so far clustered the sets, for tests: a call whose list is the last call's
  // adds none.
  size_t clusterings() const;

  struct State;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
};

// The suggestion of these members (the memory list order) under `key`: "promote" when they span
// two or more projects and are not all global, else "merge".
Suggestion make_suggestion(std::string key, std::vector<store::Memory> members);

// The keys of the dismissed groups.
Result<TextSet> read_dismissed(store::DbConnection& conn);

// A memory read whole by its row number, with `stmt` prepared from whole_memory_by_seq_sql();
// an error when the row is gone. Leaves the statement reset.
std::string whole_memory_by_seq_sql();
Result<store::Memory> read_whole_memory(sql::Statement& stmt, int64_t seq);

// The suggestions among these memories (the memory list order), dismissed keys left out.
std::vector<Suggestion> suggestions_for(const std::vector<store::Memory>& memories,
                                        const TextSet& dismissed);

// The suggestions among the first 5000 memories that are not archived.
Result<std::vector<Suggestion>> build_suggestions(store::DbConnection& conn);

// How many suggestions build_suggestions would return, without reading the members' rows whole.
// `not_archived`, when the caller has counted them, is the number of memories that are not
// archived (hidden ones included): at most the list's cut, the memories are read in no order;
// over it, in the list's order up to the cut. Either way the count is the same.
Result<size_t> count_suggestions(store::DbConnection& conn,
                                 std::optional<int64_t> not_archived = std::nullopt);

}  // namespace cairn::views
