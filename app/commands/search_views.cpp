/*
 * Answers the search_ideas and related_ideas commands on the Cairn connection. A search lists the
 * memories matching the text. It then builds a query vector from the top matches' words and scores
 * the other candidate ideas against it, keeping the best few as related. related_ideas tokenizes
 * the candidates, weights words by idf and lets a scorer rank them against the chosen idea. Both
 * draw candidates from one list query capped at kCandidateLimit.
 */
#include "app/commands/search_views.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "app/commands/records.h"
#include "core/store/memory_query.h"

namespace cairn::commands {
namespace {

using views::ScoredIdea;

// Ranks by descending score; the stable sort keeps the scorer's order among ties, and the list is
// cut to n only after sorting.
void keep_best(std::vector<ScoredIdea>& ideas, size_t n) {
  std::stable_sort(ideas.begin(), ideas.end(),
                   [](const ScoredIdea& a, const ScoredIdea& b) { return a.score > b.score; });
  if (ideas.size() > n) ideas.resize(n);
}

// The filter sets only a limit, so the candidates are the first kCandidateLimit ideas in the list
// query's order.
Result<std::vector<store::Memory>> candidates(store::DbConnection& conn) {
  store::MemoryFilter all;
  all.limit = kCandidateLimit;
  return store::query_memory_list(conn, all);
}

void write_search_result(JsonWriter& w, const SearchResult& r) {
  w.begin_object();
  serialize_memory_list_entry(w, "matches", r.matches);
  w.key("related");
  serialize_scored_ideas(w, r.related);
  w.end_object();
}

Result<std::string> search_command(AppState& state, const Args& args) {
  CAIRN_TRY(std::string query, args.text("query"));
  return answer_from_cairn(
      state, [&](store::DbConnection& db) { return search_ideas(db, query); }, write_search_result);
}

Result<std::string> related_command(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  return answer_from_cairn(
      state, [&](store::DbConnection& db) { return related_ideas(db, id); },
      serialize_scored_ideas);
}

}  // namespace

Result<SearchResult> search_ideas(store::DbConnection& conn, std::string_view query) {
  SearchResult result;
  store::MemoryFilter filter;
  filter.query = std::string(query);
  filter.limit = kSearchMatches;
  CAIRN_TRY(result.matches, store::query_memory_list(conn, filter));
  // No matches means no feedback words, so the candidates are not even loaded.
  if (result.matches.empty()) return result;

  CAIRN_TRY(auto ideas, candidates(conn));
  const views::WordTable words = views::WordTable::of_ideas(ideas);
  // Keys view the ids held in ideas, so the map is valid only while ideas is left unchanged.
  std::unordered_map<std::string_view, size_t> position;  // ids are unique
  position.reserve(ideas.size());
  for (size_t i = 0; i < ideas.size(); ++i) position.emplace(ideas[i].id, i);

  // The matches themselves are not offered again.
  std::vector<bool> passed_over(ideas.size(), false);
  for (const store::Memory& m : result.matches) {
    if (auto it = position.find(m.id); it != position.end()) passed_over[it->second] = true;
  }

  // Relevance feedback: the best matches' words, the first ones weighing most.
  views::QueryVector vector;
  const size_t feedback = std::min(result.matches.size(), kQueryVectorMatches);
  for (size_t i = 0; i < feedback; ++i) {
    // Weights fall with rank: 1 for the first match, about 0.77 for the second and 0.625 for the
    // third.
    const double w = 1.0 / (static_cast<double>(i) * 0.3 + 1.0);
    auto it = position.find(result.matches[i].id);
    // A match that lies outside the candidate cap adds no words.
    if (it == position.end()) continue;
    for (uint32_t word : words.words_of(it->second)) {
      vector[std::string(words.word(word))] += w * words.weight(word);
    }
  }
  double sum = 0;
  for (const auto& [word, value] : vector) sum += value * value;
  const double norm = std::sqrt(sum);

  // The best few by score, ties in candidate order (as a stable sort of all of them leaves them),
  // and only those copied with their memories.
  std::vector<views::ScoredCandidate> scored =
      views::score_search_candidates(words, passed_over, vector, norm);
  std::stable_sort(scored.begin(), scored.end(),
                   [](const views::ScoredCandidate& a, const views::ScoredCandidate& b) {
                     return a.score > b.score;
                   });
  if (scored.size() > kSearchRelated) scored.resize(kSearchRelated);
  result.related.reserve(scored.size());
  for (views::ScoredCandidate& c : scored) {
    // c.index points into ideas, so the memory is copied from there, while the shared words are
    // moved out of the score being dropped.
    result.related.push_back(ScoredIdea{ideas[c.index], c.score, std::move(c.shared)});
  }
  return result;
}

Result<std::vector<ScoredIdea>> related_ideas(store::DbConnection& conn, std::string_view id) {
  CAIRN_TRY(auto ideas, candidates(conn));
  std::vector<views::TokenSet> sets = views::tokenize_ideas(ideas);
  const views::WeightMap weights = views::idf_weights(sets);
  auto target =
      std::find_if(ideas.begin(), ideas.end(), [&](const store::Memory& m) { return m.id == id; });
  std::vector<ScoredIdea> related;
  // An unknown id answers an empty list rather than an error.
  if (target == ideas.end()) return related;
  auto scorer =
      views::find_related_ideas(ideas, sets, static_cast<size_t>(target - ideas.begin()), weights);
  while (auto scored = scorer.next()) related.push_back(std::move(*scored));
  keep_best(related, kRelatedIdeas);
  return related;
}

void serialize_scored_ideas(JsonWriter& w, const std::vector<ScoredIdea>& ideas) {
  w.begin_array();
  for (const ScoredIdea& idea : ideas) {
    w.begin_object().key("memory");
    serialize_memory(w, idea.memory);
    w.field("score", idea.score);
    w.key("shared").array(idea.shared);
    w.end_object();
  }
  w.end_array();
}

void add_search_commands(CommandTable& table) {
  table.add("search_ideas", Where::kCairn, search_command);
  table.add("related_ideas", Where::kCairn, related_command);
}

}  // namespace cairn::commands
