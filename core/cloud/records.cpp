#include "core/cloud/records.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "core/util/json_writer.h"

namespace cairn::cloud {
namespace {

Result<const Json*> array_of(const Json& value, std::string_view record) {
  if (value.is_array()) return &value;
  return CoreError("invalid type: " + json_type_name(value) + ", expected a sequence of " +
                   std::string(record));
}

}  // namespace

Result<RemoteItem> read_remote_item(const Json& value) {
  RecordReader r(value, "struct RemoteItem");
  RemoteItem item;
  CAIRN_TRY(item.id, r.text("id"));
  CAIRN_TRY(item.rev, r.i64("rev"));
  CAIRN_TRY(item.ts, r.i64("ts"));
  CAIRN_TRY(auto device, r.opt_text("device"));
  item.device = device.value_or("");
  CAIRN_TRY(item.deleted, r.boolean("deleted"));
  CAIRN_TRY(auto payload, r.opt_text("payload"));
  item.payload = payload.value_or("");
  return item;
}

Result<std::vector<RemoteItem>> parse_remote_items(const Json& array) {
  CAIRN_TRY(const Json* list, array_of(array, "struct RemoteItem"));
  std::vector<RemoteItem> out;
  out.reserve(list->size());
  for (const Json& value : *list) {
    CAIRN_TRY(RemoteItem item, read_remote_item(value));
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<Accepted>> parse_accepted_items(const Json& array) {
  CAIRN_TRY(const Json* list, array_of(array, "struct Accepted"));
  std::vector<Accepted> out;
  out.reserve(list->size());
  for (const Json& value : *list) {
    RecordReader r(value, "struct Accepted");
    Accepted a;
    CAIRN_TRY(a.id, r.text("id"));
    CAIRN_TRY(a.rev, r.i64("rev"));
    out.push_back(std::move(a));
  }
  return out;
}

Result<PullPage> read_pull_page(const Json& value) {
  RecordReader r(value, "struct PullPage");
  PullPage page;
  CAIRN_TRY(const Json* items, r.array("items"));
  CAIRN_TRY(page.items, parse_remote_items(*items));
  CAIRN_TRY(auto more, r.opt_bool("more"));
  page.more = more.value_or(false);
  return page;
}

namespace {

// Reads the plain form a pull answer takes in practice without building a JSON tree: an object
// with "items" (objects of the six fields, each scalar of its own type) and "more", strings
// without escapes or control characters, integers without fraction or exponent, each key once.
// Anything else (another key, an escape, a null, a number out of range, a duplicate, a byte
// outside ASCII in a string) gives no page, and the caller reads the text through the tree, which
// gives the same page or its exact error: within this form both read the same values, since a
// string without escapes is its bytes between the quotes. The tree's reader takes the text a byte a
// call: a page of 500 items (730 KB) cost 68 M instructions through it and 3.9 M here (callgrind),
// on the pull's path, since each page's cursor makes the next request.
class PlainPullPage {
 public:
  explicit PlainPullPage(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<PullPage> read() {
    PullPage page;
    bool seen_items = false, seen_more = false;
    if (!object([&](std::string_view key) {
          if (key == "items" && !std::exchange(seen_items, true)) return items(page.items);
          if (key == "more" && !std::exchange(seen_more, true)) return boolean(page.more);
          return false;
        })) {
      return std::nullopt;
    }
    skip_space();
    if (p_ != end_ || !seen_items) return std::nullopt;
    return page;
  }

 private:
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool take(char c) {
    skip_space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // `field(key)` reads the key's value; false from it ends the reading.
  template <class Field>
  bool object(Field&& field) {
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      std::string_view key;
      if (!string(key) || !take(':') || !field(key)) return false;
    } while (take(','));
    return take('}');
  }

  // ASCII only, so that the bytes are the string whatever the text around it holds.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const char* begin = p_;
    // Eight bytes a step while none is a quote, a backslash, a control character or not ASCII.
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    uint64_t word;
    while (end_ - p_ >= 8) {
      std::memcpy(&word, p_, 8);
      if (((word - kOnes * 0x20) | has_zero(word ^ (kOnes * '"')) |
           has_zero(word ^ (kOnes * '\\')) | word) &
          kHigh) {
        break;
      }
      p_ += 8;
    }
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(begin, static_cast<size_t>(p_ - begin));
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    return false;
  }

  bool text(std::string& out) {
    std::string_view view;
    if (!string(view)) return false;
    out.assign(view);
    return true;
  }

  bool integer(int64_t& out) {
    skip_space();
    const char* begin = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    size_t count = static_cast<size_t>(p_ - digits);
    if (count == 0 || (count > 1 && *digits == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    auto [end, ec] = std::from_chars(begin, p_, out);
    return ec == std::errc() && end == p_;
  }

  bool boolean(bool& out) {
    skip_space();
    auto word = [&](std::string_view w) {
      if (static_cast<size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) {
        return false;
      }
      p_ += w.size();
      return true;
    };
    if (word("true")) {
      out = true;
      return true;
    }
    if (word("false")) {
      out = false;
      return true;
    }
    return false;
  }

  bool items(std::vector<RemoteItem>& out) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      RemoteItem& item = out.emplace_back();
      unsigned seen = 0;
      auto once = [&](unsigned bit) { return !(std::exchange(seen, seen | bit) & bit); };
      if (!object([&](std::string_view key) {
            if (key == "id") return once(1) && text(item.id);
            if (key == "rev") return once(2) && integer(item.rev);
            if (key == "ts") return once(4) && integer(item.ts);
            if (key == "device") return once(8) && text(item.device);
            if (key == "deleted") return once(16) && boolean(item.deleted);
            if (key == "payload") return once(32) && text(item.payload);
            return false;
          })) {
        return false;
      }
      if ((seen & (1 | 2 | 4 | 16)) != (1 | 2 | 4 | 16)) return false;
    } while (take(','));
    return take(']');
  }

  const char* p_;
  const char* end_;
};

}  // namespace

Result<PullPage> read_pull_page_text(std::string_view text) {
  if (std::optional<PullPage> page = PlainPullPage(text).read()) return std::move(*page);
  CAIRN_TRY(Json value, parse_strict(text));
  return read_pull_page(value);
}

Result<PushResult> read_push_result(const Json& value) {
  RecordReader r(value, "struct PushResult");
  PushResult result;
  CAIRN_TRY(const Json* accepted, r.array("accepted"));
  CAIRN_TRY(result.accepted, parse_accepted_items(*accepted));
  CAIRN_TRY(const Json* rejected, r.array("rejected"));
  CAIRN_TRY(result.rejected, parse_remote_items(*rejected));
  return result;
}

Result<std::string> report_to_text(const Report& report) {
  util::JsonWriter w;
  w.begin_object();
  w.field("pulled", report.pulled);
  w.field("pushed", report.pushed);
  w.field("conflicts", report.conflicts);
  w.field("kept_local", report.kept_local);
  w.field("errors", report.errors);
  if (report.last_problem) w.field("last_problem", *report.last_problem);
  w.field("at", report.at);
  w.end_object();
  return w.take();
}

}  // namespace cairn::cloud
