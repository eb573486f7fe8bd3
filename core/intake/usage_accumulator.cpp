// UsageAccumulator: the byte filter, the two JSON readers, local days and the per-message records.
#include <simdjson.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/intake/usage_scan.h"
#include "core/util/rfc3339.h"

namespace cairn::intake {
namespace {

// Only lines holding these bytes can carry usage; most transcript lines (user prompts, tool
// results) do not, so they are passed over without parsing.
constexpr std::string_view kNeedle = "\"output_tokens\"";

// simdjson reads up to this many bytes past the end of its input; a line parsed in place in the
// read buffer is always followed by that many bytes (the rest of the buffer, then its slack).
constexpr size_t kPadding = simdjson::SIMDJSON_PADDING;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// ---- The byte filter ---------------------------------------------------------------------------

const char* find_needle_bytes(const char* s, size_t n) {
  return static_cast<const char*>(memmem(s, n, kNeedle.data(), kNeedle.size()));
}

#if defined(__x86_64__)
// Two bytes of the needle compared 32 positions at a time, every candidate confirmed whole (the
// generic SIMD substring search). "_" and "k", three apart, rarely meet elsewhere, so few
// candidates need the full compare. glibc's memmem took 17% of a cold scan in
// bench/usage_scan_bench; this loop runs at memory speed.
__attribute__((target("avx2"))) const char* find_needle_avx2(const char* s, size_t n) {
  constexpr size_t kA = 7, kB = 10;  // offsets of '_' and 'k' in the needle
  static_assert(kNeedle[kA] == '_' && kNeedle[kB] == 'k');
  const __m256i a = _mm256_set1_epi8(kNeedle[kA]);
  const __m256i b = _mm256_set1_epi8(kNeedle[kB]);
  size_t i = 0;
  // Each step reads s[i + kA .. i + kB + 32) and may report a start up to i + 31, whose match
  // needs i + 31 + 15 bytes: stay where both fit.
  for (; i + 32 + kNeedle.size() <= n; i += 32) {
    const __m256i block_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + kA));
    const __m256i block_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + kB));
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(block_a, a), _mm256_cmpeq_epi8(block_b, b))));
    while (mask) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(s + at, kNeedle.data(), kNeedle.size()) == 0) return s + at;
      mask &= mask - 1;
    }
  }
  return find_needle_bytes(s + i, n - i);
}

using FindNeedle = const char* (*)(const char*, size_t);
const FindNeedle find_needle = [] {
  __builtin_cpu_init();  // static initialisers may run before libgcc's own
  return __builtin_cpu_supports("avx2") ? find_needle_avx2 : find_needle_bytes;
}();
#else
constexpr auto find_needle = find_needle_bytes;
#endif

int64_t saturating_add(int64_t a, int64_t b) { return a > kMax - b ? kMax : a + b; }

// ---- Local days --------------------------------------------------------------------------------

std::optional<std::tm> local_tm(int64_t t) {
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return std::nullopt;
  return tm;
}

std::string day_text(const std::tm& tm) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

bool same_date(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// Local days of instants, remembering the span of the last day found: a transcript's messages come
// in time order, so nearly every lookup falls in that span and skips localtime_r. A span is kept
// only when its first second reads 00:00:00 and its last 23:59:59 of the same date, which a day
// with a clock change (23 or 25 hours long) never passes; such days ask localtime_r every time.
class LocalDays {
 public:
  // The index of the day in days(), or none when the time lies beyond what localtime_r handles.
  std::optional<uint32_t> index_of(int64_t t) {
    if (t >= lo_ && t < hi_) return index_;
    const auto tm = local_tm(t);
    if (!tm) return std::nullopt;
    const uint32_t index = intern(day_text(*tm));
    const int64_t start = t - (tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec);
    const auto first = local_tm(start);
    const auto last = local_tm(start + 86399);
    if (first && last && same_date(*first, *tm) && same_date(*last, *tm) && first->tm_hour == 0 &&
        first->tm_min == 0 && first->tm_sec == 0 && last->tm_hour == 23 && last->tm_min == 59 &&
        last->tm_sec == 59) {
      lo_ = start;
      hi_ = start + 86400;
      index_ = index;
    }
    return index;
  }

  const std::vector<std::string>& days() const { return days_; }

  void clear() {
    days_.clear();
    by_text_.clear();
    lo_ = 1;
    hi_ = 0;
  }

 private:
  uint32_t intern(std::string text) {
    auto [it, added] = by_text_.try_emplace(std::move(text), static_cast<uint32_t>(days_.size()));
    if (added) days_.push_back(it->first);
    return it->second;
  }

  std::vector<std::string> days_;
  std::unordered_map<std::string, uint32_t> by_text_;
  int64_t lo_ = 1;  // the cached span [lo_, hi_), empty at first
  int64_t hi_ = 0;
  uint32_t index_ = 0;
};

// ---- What one line says ------------------------------------------------------------------------

enum Token { kInput, kOutput, kCacheWrite, kCacheRead, kTokenCount };

// The members of a usage line, read by either parser. Views point into the parser's storage and
// live until its next parse.
struct LineUsage {
  std::string_view timestamp;
  std::optional<std::string_view> id;
  std::optional<std::string_view> model;  // none: absent or not a string
  int64_t tokens[kTokenCount] = {0, 0, 0, 0};
};

int token_of(std::string_view key) {
  if (key == "input_tokens") return kInput;
  if (key == "output_tokens") return kOutput;
  if (key == "cache_creation_input_tokens") return kCacheWrite;
  if (key == "cache_read_input_tokens") return kCacheRead;
  return -1;
}

// Members are looked up as the last of their name, as a parser that builds a map keeps them.
// simdjson's own lookup takes the first, so objects are walked instead.
enum class SimdResult { kUsage, kSkip, kInvalid };

SimdResult read_simd(simdjson::dom::parser& parser, const char* data, size_t size, LineUsage* out) {
  using namespace simdjson;
  dom::element doc;
  if (parser.parse(data, size, false).get(doc) != SUCCESS) return SimdResult::kInvalid;
  dom::object top;
  if (doc.get_object().get(top) != SUCCESS) return SimdResult::kSkip;
  std::optional<dom::element> type, timestamp, message;
  for (auto field : top) {
    if (field.key == "type") {
      type = field.value;
    } else if (field.key == "timestamp") {
      timestamp = field.value;
    } else if (field.key == "message") {
      message = field.value;
    }
  }
  std::string_view text;
  if (!type || type->get_string().get(text) != SUCCESS || text != "assistant") {
    return SimdResult::kSkip;
  }
  dom::object msg;
  if (!message || message->get_object().get(msg) != SUCCESS) return SimdResult::kSkip;
  std::optional<dom::element> id, model, usage;
  for (auto field : msg) {
    if (field.key == "id") {
      id = field.value;
    } else if (field.key == "model") {
      model = field.value;
    } else if (field.key == "usage") {
      usage = field.value;
    }
  }
  if (!usage) return SimdResult::kSkip;
  out->model.reset();
  if (model && model->get_string().get(text) == SUCCESS) {
    if (text == "<synthetic>") return SimdResult::kSkip;
    out->model = text;
  }
  if (!timestamp || timestamp->get_string().get(out->timestamp) != SUCCESS) {
    return SimdResult::kSkip;
  }
  out->id.reset();
  if (id && id->get_string().get(text) == SUCCESS) out->id = text;
  std::fill(std::begin(out->tokens), std::end(out->tokens), 0);
  dom::object counts;
  if (usage->get_object().get(counts) == SUCCESS) {
    for (auto field : counts) {
      const int token = token_of(field.key);
      if (token < 0) continue;
      int64_t v = 0;
      uint64_t u = 0;
      switch (field.value.type()) {
        case dom::element_type::INT64:
          v = field.value.get_int64().value_unsafe();
          break;
        case dom::element_type::UINT64:  // only values above INT64_MAX land here
          u = field.value.get_uint64().value_unsafe();
          v = u <= static_cast<uint64_t>(kMax) ? static_cast<int64_t>(u) : 0;
          break;
        default:
          break;
      }
      out->tokens[token] = v > 0 ? v : 0;
    }
  }
  return SimdResult::kUsage;
}

// The plain reader, also the fallback for every line that simdjson refuses: simdjson turns down
// some valid JSON (integers beyond 64 bits, nesting deeper than 1024), and such a line must still
// count.
bool read_plain(nlohmann::json& doc, const char* data, size_t size, LineUsage* out) {
  doc = nlohmann::json::parse(data, data + size, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  const auto type = doc.find("type");
  if (type == doc.end() || !type->is_string() || type->get_ref<const std::string&>() != "assistant")
    return false;
  const auto message = doc.find("message");
  if (message == doc.end() || !message->is_object()) return false;
  const auto usage = message->find("usage");
  if (usage == message->end()) return false;
  out->model.reset();
  const auto model = message->find("model");
  if (model != message->end() && model->is_string()) {
    const auto& text = model->get_ref<const std::string&>();
    if (text == "<synthetic>") return false;
    out->model = text;
  }
  const auto timestamp = doc.find("timestamp");
  if (timestamp == doc.end() || !timestamp->is_string()) return false;
  out->timestamp = timestamp->get_ref<const std::string&>();
  out->id.reset();
  const auto id = message->find("id");
  if (id != message->end() && id->is_string()) out->id = id->get_ref<const std::string&>();
  std::fill(std::begin(out->tokens), std::end(out->tokens), 0);
  if (usage->is_object()) {
    for (const auto& [key, value] : usage->items()) {
      const int token = token_of(key);
      if (token < 0) continue;
      int64_t v = 0;
      if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        v = u <= static_cast<uint64_t>(kMax) ? static_cast<int64_t>(u) : 0;
      } else if (value.is_number_integer()) {
        v = value.get<int64_t>();
      }
      out->tokens[token] = v > 0 ? v : 0;
    }
  }
  return true;
}

struct Record {
  int64_t tokens[kTokenCount];
  uint32_t day;
  uint32_t model;
};

}  // namespace

class UsageAccumulator::Impl {
 public:
  explicit Impl(UsageJsonParser parser) : parser_kind_(parser) {}

  void add_line(std::string_view line) {
    if (line.size() >= kNeedle.size() && line.find(kNeedle) != std::string_view::npos) {
      // The caller's line has no padding behind it; the copy costs little next to the parse.
      scratch_.assign(line.data(), line.size());
      scratch_.resize(line.size() + kPadding);
      handle_line(scratch_.data(), line.size());
    }
    ++line_no_;
  }

  char* reserve_bytes(size_t n) {
    if (capacity_ - end_ < n && begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (capacity_ - end_ < n) {
      const size_t capacity = std::max(capacity_ * 2, end_ + n);
      auto grown = std::make_unique<char[]>(capacity + kPadding);
      if (end_ > 0) std::memcpy(grown.get(), buffer_.get(), end_);
      buffer_ = std::move(grown);
      capacity_ = capacity;
    }
    return buffer_.get() + end_;
  }

  void commit_bytes(size_t n) {
    end_ += n;
    scan_buffer();
  }

  void finish_bytes(bool complete) {
    if (complete && end_ > begin_) {
      const char* line = buffer_.get() + begin_;
      const size_t size = end_ - begin_;
      if (size >= kNeedle.size() && find_needle(line, size)) {
        handle_line(line, size);
      }
      ++line_no_;
    }
    begin_ = end_ = 0;
  }

  std::vector<UsageRow> rows() const {
    std::map<std::pair<uint32_t, uint32_t>, UsageRow> sums;
    for (const auto& [key, r] : records_) {
      UsageRow& row = sums[{r.day, r.model}];
      row.input = saturating_add(row.input, r.tokens[kInput]);
      row.output = saturating_add(row.output, r.tokens[kOutput]);
      row.cache_write = saturating_add(row.cache_write, r.tokens[kCacheWrite]);
      row.cache_read = saturating_add(row.cache_read, r.tokens[kCacheRead]);
      row.calls = saturating_add(row.calls, 1);
    }
    std::vector<UsageRow> out;
    out.reserve(sums.size());
    for (auto& [key, row] : sums) {
      row.day = days_.days()[key.first];
      row.model = models_[key.second];
      out.push_back(std::move(row));
    }
    std::sort(out.begin(), out.end(), [](const UsageRow& a, const UsageRow& b) {
      return std::tie(a.day, a.model) < std::tie(b.day, b.model);
    });
    return out;
  }

  void clear() {
    records_.clear();
    days_.clear();
    models_.clear();
    model_index_.clear();
    line_no_ = 0;
    begin_ = end_ = 0;
  }

 private:
  // Passes over the complete lines in the buffer. The filter searches the whole buffer for the
  // needle at once and counts the newlines of the lines it skips, so a skipped line costs two fast
  // passes (the needle search, memchr) and no per-line work.
  void scan_buffer() {
    const char* const base = buffer_.get();
    const char* p = base + begin_;
    const char* const end = base + end_;
    while (p < end) {
      const char* hit = find_needle(p, end - p);
      const char* stop = hit ? hit : end;
      // Count the newlines before the hit; the last one starts the hit's line.
      const char* line_start = p;
      for (const char* nl;
           (nl = static_cast<const char*>(memchr(line_start, '\n', stop - line_start)));) {
        ++line_no_;
        line_start = nl + 1;
      }
      if (!hit) {
        p = line_start;
        break;
      }
      const char* after = hit + kNeedle.size();
      const char* nl = static_cast<const char*>(memchr(after, '\n', end - after));
      if (!nl) {
        p = line_start;  // the line is not complete yet
        break;
      }
      handle_line(line_start, nl - line_start);
      ++line_no_;
      p = nl + 1;
    }
    begin_ = p - base;
  }

  // A line that passed the filter, followed in memory by kPadding readable bytes.
  void handle_line(const char* data, size_t size) {
    LineUsage usage;
    bool counted = false;
    if (parser_kind_ == UsageJsonParser::kSimdjson) {
      switch (read_simd(simd_, data, size, &usage)) {
        case SimdResult::kUsage:
          counted = true;
          break;
        case SimdResult::kSkip:
          break;
        case SimdResult::kInvalid:
          counted = read_plain(plain_, data, size, &usage);
          break;
      }
    } else {
      counted = read_plain(plain_, data, size, &usage);
    }
    if (counted) count(usage);
  }

  void count(const LineUsage& usage) {
    const auto instant = util::parse_rfc3339(usage.timestamp);
    if (!instant) return;
    // Whole seconds, rounded down: a fraction never moves an instant across midnight.
    const auto t = std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
    const auto day = days_.index_of(t);
    if (!day) return;
    Record record;
    std::copy(std::begin(usage.tokens), std::end(usage.tokens), record.tokens);
    record.day = *day;
    record.model = model_index(usage.model.value_or("unknown"));
    std::string key = usage.id ? std::string(*usage.id) : "line:" + std::to_string(line_no_);
    auto [it, added] = records_.try_emplace(std::move(key), record);
    if (!added && it->second.tokens[kOutput] <= record.tokens[kOutput]) it->second = record;
  }

  uint32_t model_index(std::string_view model) {
    // Lines of one transcript nearly always name the model of the line before.
    if (last_model_ < models_.size() && models_[last_model_] == model) return last_model_;
    auto it = model_index_.find(std::string(model));
    if (it == model_index_.end()) {
      it = model_index_.emplace(std::string(model), static_cast<uint32_t>(models_.size())).first;
      models_.emplace_back(model);
    }
    last_model_ = it->second;
    return last_model_;
  }

  UsageJsonParser parser_kind_;
  simdjson::dom::parser simd_;
  nlohmann::json plain_;
  std::string scratch_;

  std::unique_ptr<char[]> buffer_;  // capacity_ bytes, then kPadding bytes of slack
  size_t capacity_ = 0;
  size_t begin_ = 0;  // unread bytes are [begin_, end_)
  size_t end_ = 0;

  uint64_t line_no_ = 0;
  std::unordered_map<std::string, Record> records_;
  LocalDays days_;
  std::vector<std::string> models_;
  std::unordered_map<std::string, uint32_t> model_index_;
  uint32_t last_model_ = std::numeric_limits<uint32_t>::max();
};

UsageAccumulator::UsageAccumulator(UsageJsonParser parser)
    : impl_(std::make_unique<Impl>(parser)) {}
UsageAccumulator::~UsageAccumulator() = default;

void UsageAccumulator::add_line(std::string_view line) { impl_->add_line(line); }

void UsageAccumulator::add_bytes(std::string_view bytes) {
  char* room = impl_->reserve_bytes(bytes.size());
  if (!bytes.empty()) std::memcpy(room, bytes.data(), bytes.size());
  impl_->commit_bytes(bytes.size());
}

char* UsageAccumulator::reserve_bytes(size_t n) { return impl_->reserve_bytes(n); }
void UsageAccumulator::commit_bytes(size_t n) { impl_->commit_bytes(n); }
void UsageAccumulator::finish_bytes(bool complete) { impl_->finish_bytes(complete); }
std::vector<UsageRow> UsageAccumulator::rows() const { return impl_->rows(); }
void UsageAccumulator::clear() { impl_->clear(); }

}  // namespace cairn::intake
