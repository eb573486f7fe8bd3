// The plain rule for similar memories, pair by pair over hash sets: the reference that the indexed
// clustering of the suggestions is checked and measured against.
#pragma once

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <unordered_set>
#include <vector>

namespace cairn::testing {

inline std::vector<std::vector<size_t>> naive_similar_clusters(
    const std::vector<std::vector<std::string>>& word_sets) {
  const size_t n = word_sets.size();
  std::vector<std::unordered_set<std::string>> sets;
  // Repeated words within one input count once.
  for (const auto& words : word_sets) sets.emplace_back(words.begin(), words.end());
  std::vector<size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      // Looking up the smaller set's words in the larger keeps each pair's cost to the smaller
      // size.
      const auto& small = sets[i].size() <= sets[j].size() ? sets[i] : sets[j];
      const auto& large = &small == &sets[i] ? sets[j] : sets[i];
      size_t shared = 0;
      for (const std::string& w : small) shared += large.count(w);
      double larger = static_cast<double>(std::max(sets[i].size(), sets[j].size()));
      if (shared >= 2 && static_cast<double>(shared) / larger >= 0.5) parent[find(i)] = find(j);
    }
  }
  std::vector<std::vector<size_t>> by_root(n);
  for (size_t i = 0; i < n; ++i) by_root[find(i)].push_back(i);
  std::vector<std::vector<size_t>> clusters;
  for (auto& members : by_root) {
    // Clusters come out ordered by root index with members rising; memories linked to no other are
    // dropped.
    if (members.size() >= 2) clusters.push_back(std::move(members));
  }
  return clusters;
}

}  // namespace cairn::testing
