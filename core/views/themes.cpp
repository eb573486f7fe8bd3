#include "core/views/themes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "core/util/text.h"
#include "core/views/word_runs.h"
#include "core/views/words.h"

namespace cairn::views {
namespace {

using Count = int64_t;
constexpr uint32_t kNone = UINT32_MAX;

// Every lower-cased word the counting meets, numbered in the order met. The counts below are
// indexed by these numbers: an idea list of 5,000 long bodies meets hundreds of thousands of words
// and pairs, too many for maps keyed by text.
class Lexicon {
 public:
  uint32_t id(std::string_view word) {
    auto it = ids_.find(word);
    if (it != ids_.end()) return it->second;
    uint32_t id = static_cast<uint32_t>(words_.size());
    words_.emplace_back(word);
    ids_.emplace(words_.back(), id);
    return id;
  }
  uint32_t find(std::string_view word) const {
    auto it = ids_.find(word);
    return it == ids_.end() ? kNone : it->second;
  }
  const std::string& word(uint32_t id) const { return words_[id]; }
  size_t size() const { return words_.size(); }

 private:
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> ids_;
  std::vector<std::string> words_;
};

// What the ideas' own writing says about each word.
struct WordCounts {
  struct Uses {
    Count mid = 0;      // mid-sentence occurrences
    Count capital = 0;  // ... written with a capital
  };
  Lexicon lexicon;
  std::vector<Uses> uses;
  std::unordered_map<uint32_t, std::unordered_map<std::string, Count>> forms;  // as written
  // Every time two words stood side by side, as first << 32 | second. Kept as a plain list and
  // counted later for the few pairs of candidates: a map counting every pair of a long body's
  // words was a tenth of build_themes.
  std::vector<uint64_t> pairs;

  uint32_t id(std::string_view word) {
    uint32_t id = lexicon.id(word);
    if (id == uses.size()) uses.emplace_back();
    return id;
  }
};

bool ends_sentence(char c) { return c == '\n' || c == '!' || c == '.' || c == ':' || c == '?'; }

bool starts_upper(std::string_view word) {
  size_t pos = 0;
  return !word.empty() && util::is_uppercase(util::next_char(word, pos));
}

// One idea's words as sorted, distinct lexicon numbers: the words of `tokenize` of its idea text.
using IdeaWords = std::vector<uint32_t>;

// Reads one field of an idea: its words join the idea's words (the runs of the idea text never
// cross the blanks that join its fields), and a name, description or body (`prose`) is counted.
// A text without a single blank (a slug such as "orion-setup", a path) is not prose and says
// nothing about how words are written.
void scan_text(std::string_view text, bool prose, std::string& scratch, WordCounts& counts,
               IdeaWords& words) {
  prose = prose && text.find(' ') != std::string_view::npos;
  uint32_t previous = kNone;
  size_t gap_start = 0;
  bool first = true;
  internal::for_each_run(
      text, scratch, [&](std::string_view written, std::string_view word, size_t chars) {
        const bool dropped = internal::all_ascii_digits(word) || internal::is_stop_word(word);
        uint32_t id = kNone;
        if (chars >= 3 && !dropped) words.push_back(id = counts.id(word));
        if (!prose) return;

        size_t start = static_cast<size_t>(written.data() - text.data());
        std::string_view gap = text.substr(gap_start, start - gap_start);
        bool sentence_start = first || std::any_of(gap.begin(), gap.end(), ends_sentence);
        first = false;
        gap_start = start + written.size();
        if (chars < 4 || dropped) {
          previous = kNone;
          return;
        }
        if (!sentence_start) {
          ++counts.uses[id].mid;
          if (starts_upper(written)) {
            ++counts.uses[id].capital;
            ++counts.forms[id][std::string(written)];
          }
        }
        if (previous != kNone) counts.pairs.push_back(uint64_t{previous} << 32 | id);
        previous = id;
      });
}

// The words that may name a theme, in ascending byte order: written mid-sentence at least twice,
// capitalised in at least half of those, found in ideas of two or more chats, and in neither too
// few ideas (3) nor too many (30% of them).
std::vector<uint32_t> theme_candidates(const WordCounts& counts,
                                       const std::vector<store::Memory>& ideas,
                                       const std::vector<IdeaWords>& idea_words) {
  auto written_like_a_name = [&](uint32_t id) {
    const WordCounts::Uses& u = counts.uses[id];
    return u.mid >= 2 && 2 * u.capital >= u.mid;
  };
  // Ideas holding each such word, and whether they come from two sources (chat, else the idea).
  struct Spread {
    size_t ideas = 0;
    uint32_t first_source = kNone;
    bool two_sources = false;
  };
  std::vector<Spread> spread(counts.lexicon.size());
  Lexicon sources;
  for (size_t i = 0; i < ideas.size(); ++i) {
    uint32_t source = sources.id(ideas[i].origin_session ? *ideas[i].origin_session : ideas[i].id);
    for (uint32_t id : idea_words[i]) {
      if (!written_like_a_name(id)) continue;
      Spread& s = spread[id];
      ++s.ideas;
      if (s.first_source == kNone) {
        s.first_source = source;
      } else if (s.first_source != source) {
        s.two_sources = true;
      }
    }
  }
  double n = static_cast<double>(ideas.size());
  size_t most = std::max(static_cast<size_t>(std::ceil(n * 0.3)), size_t{3});

  std::vector<uint32_t> out;
  for (uint32_t id = 0; id < counts.lexicon.size(); ++id) {
    const Spread& s = spread[id];
    if (written_like_a_name(id) && s.two_sources && s.ideas >= 3 && s.ideas <= most) {
      out.push_back(id);
    }
  }
  std::sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) {
    return counts.lexicon.word(a) < counts.lexicon.word(b);
  });
  return out;
}

// The most frequent written form; equal counts go to the smaller text; the word itself when it was
// never written with a capital.
std::string display_form(const WordCounts& counts, uint32_t id) {
  auto it = counts.forms.find(id);
  if (it == counts.forms.end() || it->second.empty()) return counts.lexicon.word(id);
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

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Members of the themes: ideas whose words hold every word of a theme, each as itself or with an
// "s" after it, and for a topic theme also the ideas of that topic. The ideas holding each theme
// word are gathered in one pass over the ideas' words.
class Membership {
 public:
  Membership(const std::vector<Draft>& drafts, const std::vector<store::Memory>& ideas,
             const std::vector<IdeaWords>& idea_words, const Lexicon& lexicon) {
    std::vector<uint32_t> slot(lexicon.size(), kNone);
    auto watch = [&](const std::string& word) {
      uint32_t id = lexicon.find(word);
      if (id == kNone || slot[id] != kNone) return;
      slot[id] = static_cast<uint32_t>(holders_.size());
      holders_.emplace_back();
      slot_of_.emplace(word, slot[id]);
    };
    for (const Draft& d : drafts) {
      for (const std::string& w : d.words) {
        watch(w);
        watch(w + "s");
      }
    }
    for (uint32_t i = 0; i < idea_words.size(); ++i) {
      for (uint32_t id : idea_words[i]) {
        if (slot[id] != kNone) holders_[slot[id]].push_back(i);
      }
      if (ideas[i].topic) by_topic_[ascii_lower(*ideas[i].topic)].push_back(i);
    }
  }

  // Positions of the member ideas, ascending.
  std::vector<uint32_t> members(const Draft& theme) const {
    std::vector<uint32_t> out;
    for (size_t k = 0; k < theme.words.size(); ++k) {
      std::vector<uint32_t> with_word = holding(theme.words[k]);
      if (k == 0) {
        out = std::move(with_word);
      } else {
        std::vector<uint32_t> both;
        std::set_intersection(out.begin(), out.end(), with_word.begin(), with_word.end(),
                              std::back_inserter(both));
        out = std::move(both);
      }
    }
    if (theme.topic) {
      auto it = by_topic_.find(ascii_lower(theme.name));
      if (it != by_topic_.end()) {
        std::vector<uint32_t> either;
        std::set_union(out.begin(), out.end(), it->second.begin(), it->second.end(),
                       std::back_inserter(either));
        out = std::move(either);
      }
    }
    return out;
  }

 private:
  const std::vector<uint32_t>& held(const std::string& word) const {
    static const std::vector<uint32_t> kNobody;
    auto it = slot_of_.find(word);
    return it == slot_of_.end() ? kNobody : holders_[it->second];
  }
  std::vector<uint32_t> holding(const std::string& word) const {
    const std::vector<uint32_t>& plain = held(word);
    const std::vector<uint32_t>& plural = held(word + "s");
    std::vector<uint32_t> out;
    std::set_union(plain.begin(), plain.end(), plural.begin(), plural.end(),
                   std::back_inserter(out));
    return out;
  }

  std::vector<std::vector<uint32_t>> holders_;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> slot_of_;
  std::unordered_map<std::string, std::vector<uint32_t>> by_topic_;
};

// The project topics, lower-cased, in the order read.
Result<std::vector<std::string>> project_topics(store::DbConnection& conn) {
  return conn.query_all("SELECT DISTINCT topic FROM project_topics",
                        [](const sql::Row& row) -> Result<std::string> {
                          CAIRN_TRY(std::string topic, row.get_text(0));
                          return util::to_lower(topic);
                        });
}

std::vector<Theme> themes_of(std::vector<std::string> topics,
                             const std::vector<store::Memory>& ideas);

void append_text(std::string& out, std::string_view text) {
  const uint64_t size = text.size();
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(text);
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  out.push_back(text ? '\1' : '\0');
  if (text) append_text(out, *text);
}

// Everything themes_of reads, in order, each text after its length so no two inputs write the same.
std::string themes_inputs(const std::vector<std::string>& topics,
                          const std::vector<store::Memory>& ideas) {
  size_t size = 16;
  for (const std::string& topic : topics) size += 8 + topic.size();
  for (const store::Memory& idea : ideas) {
    size += 4 * 8 + 2 + idea.id.size() + idea.name.size() + idea.description.size() +
            idea.body.size() + (idea.topic ? 8 + idea.topic->size() : 0) +
            (idea.origin_session ? 8 + idea.origin_session->size() : 0);
  }
  std::string out;
  out.reserve(size);
  append_text(out, std::to_string(topics.size()));
  for (const std::string& topic : topics) append_text(out, topic);
  append_text(out, std::to_string(ideas.size()));
  for (const store::Memory& idea : ideas) {
    append_text(out, idea.id);
    append_text(out, idea.name);
    append_text(out, idea.description);
    append_text(out, idea.body);
    append_optional(out, idea.topic);
    append_optional(out, idea.origin_session);
  }
  return out;
}

}  // namespace

Result<std::vector<Theme>> build_themes(store::DbConnection& conn,
                                        const std::vector<store::Memory>& ideas) {
  if (ideas.empty()) return std::vector<Theme>{};
  CAIRN_TRY(std::vector<std::string> topics, project_topics(conn));
  return themes_of(std::move(topics), ideas);
}

Result<std::vector<Theme>> ThemesMemo::build(store::DbConnection& conn,
                                             const std::vector<store::Memory>& ideas) {
  if (ideas.empty()) return std::vector<Theme>{};
  CAIRN_TRY(std::vector<std::string> topics, project_topics(conn));
  std::string inputs = themes_inputs(topics, ideas);
  std::lock_guard lock(mutex_);
  if (!themes_ || inputs != inputs_) {
    themes_ = themes_of(std::move(topics), ideas);
    inputs_ = std::move(inputs);
  }
  return *themes_;
}

namespace {

std::vector<Theme> themes_of(std::vector<std::string> topics,
                             const std::vector<store::Memory>& ideas) {
  for (const store::Memory& idea : ideas) {
    if (idea.topic) topics.push_back(util::to_lower(*idea.topic));
  }

  WordCounts counts;
  std::vector<IdeaWords> idea_words(ideas.size());
  std::string scratch;
  for (size_t i = 0; i < ideas.size(); ++i) {
    const store::Memory& idea = ideas[i];
    IdeaWords& words = idea_words[i];
    scan_text(idea.name, true, scratch, counts, words);
    scan_text(idea.description, true, scratch, counts, words);
    scan_text(idea.body, true, scratch, counts, words);
    if (idea.topic) scan_text(*idea.topic, false, scratch, counts, words);
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
  }
  std::vector<uint32_t> candidates = theme_candidates(counts, ideas, idea_words);
  std::vector<bool> is_candidate(counts.lexicon.size(), false);
  for (uint32_t id : candidates) is_candidate[id] = true;

  // Two candidates that follow each other in most of their mid-sentence uses make one theme. Only
  // pairs of two different candidates side by side often enough can make one, so only those are
  // sorted; the walk then takes each word once.
  struct Pair {
    uint32_t a, b;
    Count count;
  };
  std::vector<uint64_t> keys;
  for (uint64_t key : counts.pairs) {
    uint32_t a = static_cast<uint32_t>(key >> 32), b = static_cast<uint32_t>(key);
    if (a != b && is_candidate[a] && is_candidate[b]) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<Pair> pairs;
  for (size_t k = 0; k < keys.size();) {
    size_t end = k;
    while (end < keys.size() && keys[end] == keys[k]) ++end;
    uint32_t a = static_cast<uint32_t>(keys[k] >> 32), b = static_cast<uint32_t>(keys[k]);
    Count count = static_cast<Count>(end - k);
    if (10 * count >= 7 * std::min(counts.uses[a].mid, counts.uses[b].mid)) {
      pairs.push_back({a, b, count});
    }
    k = end;
  }
  std::sort(pairs.begin(), pairs.end(), [&](const Pair& x, const Pair& y) {
    if (x.count != y.count) return x.count > y.count;
    const std::string &xa = counts.lexicon.word(x.a), &ya = counts.lexicon.word(y.a);
    if (xa != ya) return xa < ya;
    return counts.lexicon.word(x.b) < counts.lexicon.word(y.b);
  });

  std::vector<Draft> drafts;
  TextSet topic_seen;  // a repeated topic name could only be dropped as a repeated name
  for (const std::string& topic : topics) {
    if (!topic_seen.insert(topic).second) continue;
    TokenSet words = tokenize(topic);
    drafts.push_back({topic, true, {words.begin(), words.end()}});
  }
  std::vector<bool> used(counts.lexicon.size(), false);
  for (const Pair& p : pairs) {
    if (used[p.a] || used[p.b]) continue;
    drafts.push_back({fmt::format("{} {}", display_form(counts, p.a), display_form(counts, p.b)),
                      false,
                      {counts.lexicon.word(p.a), counts.lexicon.word(p.b)}});
    used[p.a] = used[p.b] = true;
  }
  for (uint32_t id : candidates) {
    if (!used[id]) drafts.push_back({display_form(counts, id), false, {counts.lexicon.word(id)}});
  }

  Membership membership(drafts, ideas, idea_words, counts.lexicon);
  std::vector<Theme> themes;
  TextSet seen;
  for (const Draft& draft : drafts) {
    // A name is claimed by its first theme, even when that theme is then dropped.
    if (!seen.insert(util::to_lower(draft.name)).second) continue;
    if (draft.topic && draft.words.empty()) continue;
    std::vector<uint32_t> members = membership.members(draft);
    if (members.empty()) continue;
    Theme theme{draft.name, draft.topic, {}};
    theme.ids.reserve(members.size());
    for (uint32_t i : members) theme.ids.push_back(ideas[i].id);
    themes.push_back(std::move(theme));
  }
  std::sort(themes.begin(), themes.end(), [](const Theme& x, const Theme& y) {
    if (x.ids.size() != y.ids.size()) return x.ids.size() > y.ids.size();
    if (x.topic != y.topic) return x.topic;
    return x.name < y.name;
  });
  if (themes.size() > kMaxThemes) themes.resize(kMaxThemes);
  return themes;
}

}  // namespace
}  // namespace cairn::views
