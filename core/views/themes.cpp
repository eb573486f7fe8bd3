#include "core/views/themes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <thread>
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
// and pairs, too many for maps keyed by text. A stretch of ideas scanned beside the others
// (scan_ideas) numbers its words in a lexicon of its own.
using Lexicon = WordNumbers;

// One idea's share of the counting, which depends on that idea's name, description, body and topic
// alone: the words of its token set, and the uses of its name, description and body that the
// counts add up. The words are numbers of the lexicon they were read with.
struct IdeaScan {
  std::vector<uint32_t> words;  // `tokenize` of its idea text: sorted, distinct
  std::vector<uint32_t> mids;   // each mid-sentence use not written with a capital
  std::vector<std::pair<uint32_t, std::string>> capitals;  // ... and each one with, as written
  // Every time two words stood side by side, as first << 32 | second. Counted later for the few
  // pairs of candidates: a map counting every pair of a long body's words was a tenth of the work.
  std::vector<uint64_t> pairs;
};

bool ends_sentence(char c) { return c == '\n' || c == '!' || c == '.' || c == ':' || c == '?'; }

bool starts_upper(std::string_view word) {
  size_t pos = 0;
  return !word.empty() && util::is_uppercase(util::next_char(word, pos));
}

// Reads one field of an idea: its words join the idea's words (the runs of the idea text never
// cross the blanks that join its fields), and a name, description or body (`prose`) is counted.
// A text without a single blank (a slug such as "orion-setup", a path) is not prose and says
// nothing about how words are written.
void scan_text(std::string_view text, bool prose, std::string& scratch, Lexicon& lexicon,
               IdeaScan& scan) {
  prose = prose && text.find(' ') != std::string_view::npos;
  uint32_t previous = kNone;
  size_t gap_start = 0;
  bool first = true;
  internal::for_each_run(
      text, scratch, [&](std::string_view written, std::string_view word, size_t chars) {
        const bool dropped = internal::all_ascii_digits(word) || internal::is_stop_word(word);
        uint32_t id = kNone;
        if (chars >= 3 && !dropped) scan.words.push_back(id = lexicon.number(word));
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
          if (starts_upper(written)) {
            scan.capitals.emplace_back(id, written);
          } else {
            scan.mids.push_back(id);
          }
        }
        if (previous != kNone) scan.pairs.push_back(uint64_t{previous} << 32 | id);
        previous = id;
      });
}

// What scanning reuses from one idea to the next: the runs' text buffer and the lists as they grow.
struct ScanScratch {
  std::string text;
  IdeaScan scan;
};

// Reads one idea into scratch.scan (its words sorted and distinct) and answers it.
const IdeaScan& fill_scan(const store::Memory& idea, Lexicon& lexicon, ScanScratch& scratch) {
  IdeaScan& scan = scratch.scan;
  scan.words.clear();
  scan.mids.clear();
  scan.capitals.clear();
  scan.pairs.clear();
  scan_text(idea.name, true, scratch.text, lexicon, scan);
  scan_text(idea.description, true, scratch.text, lexicon, scan);
  scan_text(idea.body, true, scratch.text, lexicon, scan);
  if (idea.topic) scan_text(*idea.topic, false, scratch.text, lexicon, scan);
  std::sort(scan.words.begin(), scan.words.end());
  scan.words.erase(std::unique(scan.words.begin(), scan.words.end()), scan.words.end());
  return scan;
}

// The idea's scan, its lists copied at their exact sizes. The memo keeps 5,000 scans between
// calls: lists grown in place kept up to half of each unused, and left the blocks they outgrew
// between the kept ones, which pinned the heap's pages after the call.
IdeaScan scan_idea(const store::Memory& idea, Lexicon& lexicon, ScanScratch& scratch) {
  return IdeaScan(fill_scan(idea, lexicon, scratch));
}

// Scans of many ideas at once, on up to four threads: a memo's first call over 5,000 long ideas
// spent about 310 M instructions in scan_idea on the command's thread, most of the `ideas`
// command's work (bench/README.md). Below this many ideas a thread is not worth starting.
constexpr size_t kScansPerThread = 256;

// The scans of one stretch of ideas, back to back in a few growing lists, numbered by the
// stretch's own words. Each idea's own lists are made from them on the calling thread once the
// stretches are done, so the stretches' threads ask little of the window's one heap.
struct StretchScans {
  struct Ends {
    size_t words, mids, capitals, pairs;
  };
  std::vector<uint32_t> words, mids, capital_ids;
  std::vector<uint64_t> pairs;
  std::string capital_text;          // each capital as written, back to back
  std::vector<size_t> capital_ends;  // where each one's text ends
  std::vector<Ends> ends;            // where each idea's lists end

  void add(const IdeaScan& scan) {
    words.insert(words.end(), scan.words.begin(), scan.words.end());
    mids.insert(mids.end(), scan.mids.begin(), scan.mids.end());
    for (const auto& [id, written] : scan.capitals) {
      capital_ids.push_back(id);
      capital_text += written;
      capital_ends.push_back(capital_text.size());
    }
    pairs.insert(pairs.end(), scan.pairs.begin(), scan.pairs.end());
    ends.push_back({words.size(), mids.size(), capital_ids.size(), pairs.size()});
  }

  // Idea k's scan, each number n given as to(n); its words sorted again, as the new numbers may
  // run in another order.
  template <class To>
  IdeaScan scan(size_t k, To&& to) const {
    const Ends from = k == 0 ? Ends{0, 0, 0, 0} : ends[k - 1];
    const Ends& end = ends[k];
    IdeaScan out;
    out.words.reserve(end.words - from.words);
    for (size_t i = from.words; i < end.words; ++i) out.words.push_back(to(words[i]));
    std::sort(out.words.begin(), out.words.end());
    out.mids.reserve(end.mids - from.mids);
    for (size_t i = from.mids; i < end.mids; ++i) out.mids.push_back(to(mids[i]));
    out.capitals.reserve(end.capitals - from.capitals);
    for (size_t i = from.capitals; i < end.capitals; ++i) {
      const size_t start = i == 0 ? 0 : capital_ends[i - 1];
      out.capitals.emplace_back(to(capital_ids[i]),
                                capital_text.substr(start, capital_ends[i] - start));
    }
    out.pairs.reserve(end.pairs - from.pairs);
    for (size_t i = from.pairs; i < end.pairs; ++i) {
      const uint64_t pair = pairs[i];
      out.pairs.push_back(uint64_t{to(static_cast<uint32_t>(pair >> 32))} << 32 |
                          to(static_cast<uint32_t>(pair)));
    }
    return out;
  }
};

// The scans of ideas[at[0]], ideas[at[1]], ..., numbered by `lexicon` exactly as scan_idea would
// number them called in that order: the first stretch is read with `lexicon` itself, each later
// one with words of its own, whose words then enter `lexicon` in the order that stretch met them,
// after those of the stretches before it: the order one pass meets them in.
std::vector<IdeaScan> scan_ideas(const std::vector<store::Memory>& ideas,
                                 const std::vector<size_t>& at, Lexicon& lexicon) {
  const size_t n = at.size();
  const size_t threads = std::min<size_t>({4, std::max(1u, std::thread::hardware_concurrency()),
                                           std::max<size_t>(1, n / kScansPerThread)});
  const size_t stretch = std::max<size_t>(1, (n + threads - 1) / threads);
  const size_t stretches = n == 0 ? 0 : (n + stretch - 1) / stretch;
  std::vector<StretchScans> scanned(stretches);
  std::vector<Lexicon> own(stretches);
  auto scan = [&](size_t c, auto& words) {
    ScanScratch scratch;
    for (size_t k = c * stretch, end = std::min(n, k + stretch); k < end; ++k) {
      scanned[c].add(fill_scan(ideas[at[k]], words, scratch));
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (size_t c = 1; c < stretches; ++c) {
      try {
        helpers.emplace_back([&, c] { scan(c, own[c]); });
      } catch (const std::system_error&) {
        scan(c, own[c]);  // no thread to be had: this stretch on the caller
      }
    }
    if (stretches > 0) scan(0, lexicon);
  }
  std::vector<IdeaScan> out;
  out.reserve(n);
  for (size_t c = 0; c < stretches; ++c) {
    std::vector<uint32_t> to(own[c].size());
    if (c > 0) {
      for (uint32_t id = 0; id < to.size(); ++id) to[id] = lexicon.number(own[c].word(id));
    }
    for (size_t k = 0; k < scanned[c].ends.size(); ++k) {
      if (c == 0) {
        out.push_back(scanned[c].scan(k, [](uint32_t id) { return id; }));
      } else {
        out.push_back(scanned[c].scan(k, [&](uint32_t id) { return to[id]; }));
      }
    }
  }
  return out;
}

// The ideas' scans, in list order.
using Scans = std::vector<const IdeaScan*>;

// How each word is used mid-sentence over the whole list, by lexicon number.
struct Uses {
  Count mid = 0;      // mid-sentence occurrences
  Count capital = 0;  // ... written with a capital
};

std::vector<Uses> count_uses(const Scans& scans, size_t words) {
  std::vector<Uses> uses(words);
  for (const IdeaScan* scan : scans) {
    for (uint32_t id : scan->mids) ++uses[id].mid;
    for (const auto& [id, written] : scan->capitals) {
      ++uses[id].mid;
      ++uses[id].capital;
    }
  }
  return uses;
}

// The words that may name a theme, in ascending byte order: written mid-sentence at least twice,
// capitalised in at least half of those, found in ideas of two or more chats, and in neither too
// few ideas (3) nor too many (30% of them).
std::vector<uint32_t> theme_candidates(const std::vector<Uses>& uses, const Lexicon& lexicon,
                                       const std::vector<store::Memory>& ideas,
                                       const Scans& scans) {
  auto written_like_a_name = [&](uint32_t id) {
    const Uses& u = uses[id];
    return u.mid >= 2 && 2 * u.capital >= u.mid;
  };
  // Ideas holding each such word, and whether they come from two sources (chat, else the idea).
  struct Spread {
    size_t ideas = 0;
    uint32_t first_source = kNone;
    bool two_sources = false;
  };
  std::vector<Spread> spread(lexicon.size());
  Lexicon sources;
  for (size_t i = 0; i < ideas.size(); ++i) {
    uint32_t source =
        sources.number(ideas[i].origin_session ? *ideas[i].origin_session : ideas[i].id);
    for (uint32_t id : scans[i]->words) {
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
  for (uint32_t id = 0; id < lexicon.size(); ++id) {
    const Spread& s = spread[id];
    if (written_like_a_name(id) && s.two_sources && s.ideas >= 3 && s.ideas <= most) {
      out.push_back(id);
    }
  }
  std::sort(out.begin(), out.end(),
            [&](uint32_t a, uint32_t b) { return lexicon.word(a) < lexicon.word(b); });
  return out;
}

// The capitalised forms of each candidate, as written, with their counts; views into the scans.
using Forms = std::unordered_map<uint32_t, std::unordered_map<std::string_view, Count>>;

Forms written_forms(const Scans& scans, const std::vector<bool>& is_candidate) {
  Forms forms;
  for (const IdeaScan* scan : scans) {
    for (const auto& [id, written] : scan->capitals) {
      if (is_candidate[id]) ++forms[id][written];
    }
  }
  return forms;
}

// The most frequent written form; equal counts go to the smaller text; the word itself when it was
// never written with a capital.
std::string display_form(const Forms& forms, const Lexicon& lexicon, uint32_t id) {
  auto it = forms.find(id);
  if (it == forms.end() || it->second.empty()) return std::string(lexicon.word(id));
  std::string_view best;
  Count best_count = 0;
  for (const auto& [form, count] : it->second) {
    if (best_count == 0 || count > best_count || (count == best_count && form < best)) {
      best = form;
      best_count = count;
    }
  }
  return std::string(best);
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
             const Scans& scans, const Lexicon& lexicon) {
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
    for (uint32_t i = 0; i < scans.size(); ++i) {
      for (uint32_t id : scans[i]->words) {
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

// The themes of the ideas from their scans (in list order, read with `lexicon`).
std::vector<Theme> themes_of(std::vector<std::string> topics,
                             const std::vector<store::Memory>& ideas, const Scans& scans,
                             const Lexicon& lexicon) {
  for (const store::Memory& idea : ideas) {
    if (idea.topic) topics.push_back(util::to_lower(*idea.topic));
  }

  const std::vector<Uses> uses = count_uses(scans, lexicon.size());
  std::vector<uint32_t> candidates = theme_candidates(uses, lexicon, ideas, scans);
  std::vector<bool> is_candidate(lexicon.size(), false);
  for (uint32_t id : candidates) is_candidate[id] = true;
  const Forms forms = written_forms(scans, is_candidate);

  // Two candidates that follow each other in most of their mid-sentence uses make one theme. Only
  // pairs of two different candidates side by side often enough can make one, so only those are
  // sorted; the walk then takes each word once.
  struct Pair {
    uint32_t a, b;
    Count count;
  };
  std::vector<uint64_t> keys;
  for (const IdeaScan* scan : scans) {
    for (uint64_t key : scan->pairs) {
      uint32_t a = static_cast<uint32_t>(key >> 32), b = static_cast<uint32_t>(key);
      if (a != b && is_candidate[a] && is_candidate[b]) keys.push_back(key);
    }
  }
  std::sort(keys.begin(), keys.end());
  std::vector<Pair> pairs;
  for (size_t k = 0; k < keys.size();) {
    size_t end = k;
    while (end < keys.size() && keys[end] == keys[k]) ++end;
    uint32_t a = static_cast<uint32_t>(keys[k] >> 32), b = static_cast<uint32_t>(keys[k]);
    Count count = static_cast<Count>(end - k);
    if (10 * count >= 7 * std::min(uses[a].mid, uses[b].mid)) pairs.push_back({a, b, count});
    k = end;
  }
  std::sort(pairs.begin(), pairs.end(), [&](const Pair& x, const Pair& y) {
    if (x.count != y.count) return x.count > y.count;
    const std::string_view xa = lexicon.word(x.a), ya = lexicon.word(y.a);
    if (xa != ya) return xa < ya;
    return lexicon.word(x.b) < lexicon.word(y.b);
  });

  std::vector<Draft> drafts;
  TextSet topic_seen;  // a repeated topic name could only be dropped as a repeated name
  for (const std::string& topic : topics) {
    if (!topic_seen.insert(topic).second) continue;
    TokenSet words = tokenize(topic);
    drafts.push_back({topic, true, {words.begin(), words.end()}});
  }
  std::vector<bool> used(lexicon.size(), false);
  for (const Pair& p : pairs) {
    if (used[p.a] || used[p.b]) continue;
    drafts.push_back(
        {fmt::format("{} {}", display_form(forms, lexicon, p.a), display_form(forms, lexicon, p.b)),
         false,
         {std::string(lexicon.word(p.a)), std::string(lexicon.word(p.b))}});
    used[p.a] = used[p.b] = true;
  }
  for (uint32_t id : candidates) {
    if (!used[id])
      drafts.push_back({display_form(forms, lexicon, id), false, {std::string(lexicon.word(id))}});
  }

  Membership membership(drafts, ideas, scans, lexicon);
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

// Every idea scanned afresh, with a lexicon of this call.
std::vector<Theme> fresh_themes(std::vector<std::string> topics,
                                const std::vector<store::Memory>& ideas) {
  Lexicon lexicon;
  ScanScratch scratch;
  std::vector<IdeaScan> owned;
  owned.reserve(ideas.size());
  Scans scans;
  scans.reserve(ideas.size());
  for (const store::Memory& idea : ideas) {
    owned.push_back(scan_idea(idea, lexicon, scratch));
    scans.push_back(&owned.back());
  }
  return themes_of(std::move(topics), ideas, scans, lexicon);
}

// The kept lexicon starts afresh once it holds this many words more than twice those it held when
// it last started: words of ideas edited or gone stay in it until then.
constexpr size_t kLexiconSlack = 4096;

}  // namespace

// An idea's scan with the fields it was read from, and the call that last listed it.
struct ThemesMemo::State {
  struct Kept {
    std::string name, description, body;
    std::optional<std::string> topic, origin_session;
    IdeaScan scan;
    uint64_t listed = 0;

    bool reads_as(const store::Memory& idea) const {
      return body == idea.body && description == idea.description && name == idea.name &&
             topic == idea.topic && origin_session == idea.origin_session;
    }
  };

  Lexicon lexicon;
  size_t lexicon_started = 0;  // words in the lexicon after the call that started it
  std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> kept;  // by idea id
  uint64_t calls = 0;
  size_t scanned = 0;
  // The last call's project topics, ids in order and themes.
  std::vector<std::string> topics;
  std::vector<std::string> ids;
  std::optional<std::vector<Theme>> themes;

  void start_afresh() {
    lexicon = Lexicon();
    kept = {};
    themes.reset();
    ids = {};
  }
};

ThemesMemo::ThemesMemo() : state_(std::make_unique<State>()) {}
ThemesMemo::~ThemesMemo() = default;

void ThemesMemo::forget() {
  std::lock_guard lock(mutex_);
  state_->start_afresh();
  state_->topics = {};
}

size_t ThemesMemo::ideas_scanned() const {
  std::lock_guard lock(mutex_);
  return state_->scanned;
}

Result<std::vector<Theme>> build_themes(store::DbConnection& conn,
                                        const std::vector<store::Memory>& ideas) {
  if (ideas.empty()) return std::vector<Theme>{};
  CAIRN_TRY(std::vector<std::string> topics, project_topics(conn));
  return fresh_themes(std::move(topics), ideas);
}

Result<std::vector<Theme>> ThemesMemo::build(store::DbConnection& conn,
                                             const std::vector<store::Memory>& ideas,
                                             const util::StopFlag* stop) {
  if (ideas.empty()) return std::vector<Theme>{};
  CAIRN_TRY(std::vector<std::string> topics, project_topics(conn));
  std::lock_guard lock(mutex_);
  State& s = *state_;
  if (s.lexicon.size() > 2 * s.lexicon_started + kLexiconSlack) s.start_afresh();
  const bool starting = s.kept.empty();
  const uint64_t call = ++s.calls;

  bool unchanged = s.themes && topics == s.topics && ideas.size() == s.ids.size();
  // The ideas to read, scanned beforehand on several threads when there are many of them (a first
  // call, or the first after the memo was forgotten); the walk below takes their scans in order.
  // Until the walk meets an id twice (and stops), an idea's entry is the one this look found.
  std::vector<size_t> due;
  std::vector<bool> reads_again(ideas.size());
  for (size_t i = 0; i < ideas.size(); ++i) {
    auto it = s.kept.find(ideas[i].id);
    if (it == s.kept.end() || !it->second.reads_as(ideas[i])) {
      due.push_back(i);
      reads_again[i] = true;
    }
  }
  // Nothing kept has changed yet.
  if (util::stopped(stop)) return CoreError(util::kCallDropped);
  std::vector<IdeaScan> ahead;
  if (due.size() >= 2 * kScansPerThread) ahead = scan_ideas(ideas, due, s.lexicon);
  size_t next_ahead = 0;
  Scans scans;
  scans.reserve(ideas.size());
  ScanScratch scratch;
  for (size_t i = 0; i < ideas.size(); ++i) {
    const store::Memory& idea = ideas[i];
    auto it = s.kept.find(idea.id);
    if (it != s.kept.end() && it->second.listed == call) {
      // The same id twice in one list: the kept scan stands for one of them only.
      s.scanned += ideas.size();
      return fresh_themes(std::move(topics), ideas);
    }
    if (reads_again[i]) {
      unchanged = false;
      const bool scanned_ahead = next_ahead < ahead.size() && due[next_ahead] == i;
      State::Kept fresh{
          idea.name,
          idea.description,
          idea.body,
          idea.topic,
          idea.origin_session,
          scanned_ahead ? std::move(ahead[next_ahead++]) : scan_idea(idea, s.lexicon, scratch)};
      it = s.kept.insert_or_assign(idea.id, std::move(fresh)).first;
      ++s.scanned;
    } else if (unchanged && s.ids[i] != idea.id) {
      unchanged = false;
    }
    it->second.listed = call;
    scans.push_back(&it->second.scan);
  }
  if (starting) s.lexicon_started = s.lexicon.size();
  if (unchanged) return *s.themes;
  if (util::stopped(stop)) {
    // The kept parts may now be those of this list; the last call's themes are not its themes.
    s.themes.reset();
    return CoreError(util::kCallDropped);
  }

  std::vector<Theme> themes = themes_of(topics, ideas, scans, s.lexicon);
  std::erase_if(s.kept, [&](const auto& entry) { return entry.second.listed != call; });
  s.topics = std::move(topics);
  s.ids.clear();
  s.ids.reserve(ideas.size());
  for (const store::Memory& idea : ideas) s.ids.push_back(idea.id);
  s.themes = themes;
  return themes;
}

}  // namespace cairn::views
