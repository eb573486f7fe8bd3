#include "core/views/themes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/util/text.h"
#include "core/views/words.h"

namespace cairn::views {
namespace {

using Count = int64_t;
using CountMap = std::unordered_map<std::string, Count, TextHash, std::equal_to<>>;

struct PairHash {
  size_t operator()(const std::pair<std::string, std::string>& p) const noexcept {
    size_t h = std::hash<std::string>{}(p.first);
    return h ^ (std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// What the ideas' own writing says about each lower-cased word.
struct WordCounts {
  CountMap mid;      // mid-sentence occurrences
  CountMap capital;  // ... written with a capital
  std::unordered_map<std::string, CountMap, TextHash, std::equal_to<>> forms;  // ... as written
  std::unordered_map<std::pair<std::string, std::string>, Count, PairHash> pairs;
};

bool all_ascii_digits(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ends_sentence(char c) { return c == '\n' || c == '!' || c == '.' || c == ':' || c == '?'; }

bool starts_upper(std::string_view word) {
  size_t pos = 0;
  return !word.empty() && util::is_uppercase(util::next_char(word, pos));
}

// Counts one name, description or body. A text without a single blank (a slug such as
// "orion-setup", a path) is not prose and says nothing about how words are written.
void count_text(std::string_view text, const TextSet& stop, WordCounts& counts) {
  if (text.find(' ') == std::string_view::npos) return;
  std::string previous;
  size_t gap_start = 0;
  bool first = true;
  for (std::string_view written : util::alphanumeric_runs(text)) {
    size_t start = static_cast<size_t>(written.data() - text.data());
    std::string_view gap = text.substr(gap_start, start - gap_start);
    bool sentence_start = first || std::any_of(gap.begin(), gap.end(), ends_sentence);
    first = false;
    gap_start = start + written.size();

    std::string word = util::to_lower(written);
    if (util::count_chars(word) < 4 || stop.contains(word) || all_ascii_digits(word)) {
      previous.clear();
      continue;
    }
    if (!sentence_start) {
      ++counts.mid[word];
      if (starts_upper(written)) {
        ++counts.capital[word];
        ++counts.forms[word][std::string(written)];
      }
    }
    if (!previous.empty()) ++counts.pairs[{previous, word}];
    previous = std::move(word);
  }
}

Count count_of(const CountMap& map, std::string_view word) {
  auto it = map.find(word);
  return it == map.end() ? 0 : it->second;
}

// The words that may name a theme, in ascending byte order: written mid-sentence at least twice,
// capitalised in at least half of those, found in ideas of two or more chats, and in neither too
// few ideas (3) nor too many (30% of them).
std::vector<std::string> theme_candidates(const WordCounts& counts,
                                          const std::vector<store::Memory>& ideas,
                                          const std::vector<TokenSet>& token_sets) {
  struct Spread {
    TextSet sources;
    size_t ideas = 0;
  };
  std::unordered_map<std::string_view, Spread> spread;
  for (size_t i = 0; i < ideas.size(); ++i) {
    const std::string& source = ideas[i].origin_session ? *ideas[i].origin_session : ideas[i].id;
    for (const std::string& word : token_sets[i]) {
      if (!counts.mid.contains(word)) continue;
      Spread& s = spread[word];
      s.sources.insert(source);
      ++s.ideas;
    }
  }
  double n = static_cast<double>(ideas.size());
  size_t most = std::max(static_cast<size_t>(std::ceil(n * 0.3)), size_t{3});

  std::vector<std::string> out;
  for (const auto& [word, mid] : counts.mid) {
    if (mid < 2 || 2 * count_of(counts.capital, word) < mid) continue;
    auto s = spread.find(word);
    if (s == spread.end() || s->second.sources.size() < 2) continue;
    if (s->second.ideas < 3 || s->second.ideas > most) continue;
    out.push_back(word);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The most frequent written form; equal counts go to the smaller text; the word itself when it was
// never written with a capital.
std::string display_form(const WordCounts& counts, const std::string& word) {
  auto it = counts.forms.find(word);
  if (it == counts.forms.end() || it->second.empty()) return word;
  const std::string* best = nullptr;
  Count best_count = 0;
  for (const auto& [form, count] : it->second) {
    if (!best || count > best_count || (count == best_count && form < *best)) {
      best = &form;
      best_count = count;
    }
  }
  return *best;
}

struct Draft {
  std::string name;
  bool topic = false;
  std::vector<std::string> words;
};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool has_word_or_plural(const TokenSet& tokens, const std::string& word) {
  return tokens.contains(word) || tokens.contains(word + "s");
}

std::vector<std::string> theme_members(const Draft& theme, const std::vector<store::Memory>& ideas,
                                       const std::vector<TokenSet>& token_sets) {
  std::vector<std::string> ids;
  for (size_t i = 0; i < ideas.size(); ++i) {
    bool by_topic = theme.topic && ideas[i].topic && ascii_iequal(*ideas[i].topic, theme.name);
    bool by_words = std::all_of(theme.words.begin(), theme.words.end(), [&](const std::string& w) {
      return has_word_or_plural(token_sets[i], w);
    });
    if (by_topic || by_words) ids.push_back(ideas[i].id);
  }
  return ids;
}

Result<std::vector<std::string>> topic_names(store::DbConnection& conn,
                                             const std::vector<store::Memory>& ideas) {
  CAIRN_TRY(std::vector<std::string> names,
            conn.query_all("SELECT DISTINCT topic FROM project_topics",
                           [](const sql::Row& row) -> Result<std::string> {
                             CAIRN_TRY(std::string topic, row.get_text(0));
                             return util::to_lower(topic);
                           }));
  for (const store::Memory& idea : ideas) {
    if (idea.topic) names.push_back(util::to_lower(*idea.topic));
  }
  return names;
}

}  // namespace

Result<std::vector<Theme>> build_themes(store::DbConnection& conn,
                                        const std::vector<store::Memory>& ideas) {
  if (ideas.empty()) return std::vector<Theme>{};
  const TextSet& stop = build_stop_words();

  std::vector<TokenSet> token_sets;
  token_sets.reserve(ideas.size());
  for (const store::Memory& idea : ideas) token_sets.push_back(tokenize(idea_text(idea)));

  CAIRN_TRY(std::vector<std::string> topics, topic_names(conn, ideas));

  WordCounts counts;
  for (const store::Memory& idea : ideas) {
    count_text(idea.name, stop, counts);
    count_text(idea.description, stop, counts);
    count_text(idea.body, stop, counts);
  }
  std::vector<std::string> candidates = theme_candidates(counts, ideas, token_sets);
  auto is_candidate = [&](const std::string& w) {
    return std::binary_search(candidates.begin(), candidates.end(), w);
  };

  // Two words that follow each other in most of their mid-sentence uses make one theme.
  std::vector<std::pair<const std::pair<std::string, std::string>*, Count>> pairs;
  pairs.reserve(counts.pairs.size());
  for (const auto& [pair, count] : counts.pairs) pairs.emplace_back(&pair, count);
  std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) {
    if (x.second != y.second) return x.second > y.second;
    if (x.first->first != y.first->first) return x.first->first < y.first->first;
    return x.first->second < y.first->second;
  });

  std::vector<Draft> drafts;
  for (const std::string& topic : topics) {
    TokenSet words = tokenize(topic);
    drafts.push_back({topic, true, {words.begin(), words.end()}});
  }
  TextSet used;
  for (const auto& [pair, count] : pairs) {
    const auto& [a, b] = *pair;
    if (a == b || used.contains(a) || used.contains(b)) continue;
    if (!is_candidate(a) || !is_candidate(b)) continue;
    if (10 * count < 7 * std::min(count_of(counts.mid, a), count_of(counts.mid, b))) continue;
    drafts.push_back(
        {fmt::format("{} {}", display_form(counts, a), display_form(counts, b)), false, {a, b}});
    used.insert(a);
    used.insert(b);
  }
  for (const std::string& word : candidates) {
    if (!used.contains(word)) drafts.push_back({display_form(counts, word), false, {word}});
  }

  std::vector<Theme> themes;
  TextSet seen;
  for (const Draft& draft : drafts) {
    // A name is claimed by its first theme, even when that theme is then dropped.
    if (!seen.insert(util::to_lower(draft.name)).second) continue;
    if (draft.topic && draft.words.empty()) continue;
    std::vector<std::string> ids = theme_members(draft, ideas, token_sets);
    if (ids.empty()) continue;
    themes.push_back({draft.name, draft.topic, std::move(ids)});
  }
  std::sort(themes.begin(), themes.end(), [](const Theme& x, const Theme& y) {
    if (x.ids.size() != y.ids.size()) return x.ids.size() > y.ids.size();
    if (x.topic != y.topic) return x.topic;
    return x.name < y.name;
  });
  if (themes.size() > kMaxThemes) themes.resize(kMaxThemes);
  return themes;
}

}  // namespace cairn::views
