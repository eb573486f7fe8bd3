/*
 * Reads a command's JSON arguments into typed values and builds the fixed error texts for them.
 * Args parses the text once and passes every parser event to DuplicateTracker, which records each
 * object holding a repeated key as a JSON-pointer path plus that key. If the parse fails, the root
 * is null and no duplicates are kept. The typed readers find a top-level key, run one of the
 * read:: conversions and wrap its explanation with the command and key. Records are read through
 * ArgValue, which carries its own pointer path so that RecordFields::open can match it against the
 * recorded duplicates before converting fields with the same read:: functions.
 */
#include "app/commands/args.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

namespace cairn::commands {
namespace {

using nlohmann::json;

// Builds one JSON-pointer step with RFC 6901 escaping: '~' becomes '~0' and '/' becomes '~1', so
// the key a/b gives "/a~1b". The tracker, ArgValue::member and Args::required all use this
// function, which is what lets their paths compare equal.
std::string pointer_step(std::string_view key) {
  std::string out = "/";
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Follows the parser's events to learn which objects were written with a key twice; nlohmann keeps
// the last value silently, so this is the only place the repetition can be seen. Each open
// container keeps only its own step of the path: the whole path is put together when a repetition
// is found, so arguments nested n deep cost n steps, not n paths of up to n steps each.
class DuplicateTracker {
 public:
  explicit DuplicateTracker(std::vector<DuplicateKey>* out) : out_(out) {}

  // Receives each parse event. Returning true keeps every value, so tracking never changes the
  // parsed document. A frame opens on each container start and closes on the matching end, and the
  // top frame is the container the event belongs to.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        // The child's step must be taken before the push, because child_step reads the parent as
        // the top frame.
        frames_.push_back({true, child_step(), {}, {}, 0});
        break;
      case json::parse_event_t::array_start:
        frames_.push_back({false, child_step(), {}, {}, 0});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case json::parse_event_t::key: {
        Frame& top = frames_.back();
        top.key = parsed.get<std::string>();
        // A key already in this frame's set is a repetition. The recorded path is that of the
        // object, not of the key, so {"v":{"k":1,"k":2}} gives {"/v", "k"}. A third occurrence is
        // recorded once more.
        if (!top.keys.insert(top.key).second) out_->push_back({path(), top.key});
        break;
      }
      case json::parse_event_t::value:
        // Scalar array elements advance the index here, and a nested container advances it in
        // child_step when it starts. So in [1,{"k":1,"k":2}] the object's path is "/1".
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        break;
    }
    return true;
  }

 private:
  // One open container. object tells whether its children are named by key or by index. keys holds
  // every key met so far. key is the latest key, which names a child container. index counts the
  // array elements already passed.
  struct Frame {
    bool object;
    std::string step;  // this container's step from its parent ("" for the root)
    std::set<std::string> keys;
    std::string key;
    size_t index;
  };

  // The step of a container that starts now, inside the current one.
  std::string child_step() {
    // The root container has no step, so its path is the empty pointer.
    if (frames_.empty()) return "";
    Frame& parent = frames_.back();
    if (parent.object) return pointer_step(parent.key);
    // The post-increment both names this child and counts it as one element of the parent array.
    return "/" + std::to_string(parent.index++);
  }

  // The path of the innermost open container.
  std::string path() const {
    std::string out;
    // Joining the steps of all open frames gives the innermost pointer, e.g. "" + "/w" + "/0" =
    // "/w/0".
    for (const Frame& f : frames_) out += f.step;
    return out;
  }

  std::vector<Frame> frames_;
  std::vector<DuplicateKey>* out_;
};

}  // namespace

// ---- ArgValue ----

std::optional<std::string> ArgValue::duplicate_key() const {
  // A null list is read as no duplicates.
  if (!dups_) return std::nullopt;
  for (const DuplicateKey& d : *dups_) {
    // Paths must match exactly, so a repeated key in a nested or sibling object has another path
    // and does not count here. The first match is the first repetition the parser met in this
    // object.
    if (d.path == path_) return d.key;
  }
  return std::nullopt;
}

ArgValue ArgValue::element(size_t i) const {
  // Nothing checks the type or bounds: the caller must know the value is an array longer than i,
  // as record_list does by looping to size().
  return ArgValue(&(*value_)[i], path_ + "/" + std::to_string(i), dups_);
}

std::optional<ArgValue> ArgValue::member(std::string_view key) const {
  if (!value_->is_object()) return std::nullopt;
  auto it = value_->find(key);
  if (it == value_->end()) return std::nullopt;
  return ArgValue(&*it, path_ + pointer_step(key), dups_);
}

// ---- plain conversions ----

namespace read {

// Strings are dumped in JSON form and numbers as dumped, so the string 12 is named string "12" and
// 5.0 is named floating point `5.0`.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string:
      // Indent -1 writes one line, ensure_ascii false keeps non-ASCII text as is, and replace
      // substitutes invalid UTF-8 instead of throwing.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

CoreError invalid_type(const json& v, std::string_view expected) {
  return CoreError(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

namespace {
// Used when the JSON type is right but the number falls outside the reader's range.
CoreError invalid_value(const json& v, std::string_view expected) {
  return CoreError(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}
}  // namespace

Result<std::string> text(const json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> boolean(const json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<int64_t> integer(const json& v) {
  // The parser stores every non-negative integer as unsigned, so it is checked against INT64_MAX:
  // 9223372036854775807 passes, while 9223372036854775808 is an invalid value.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return invalid_value(v, "a signed 64-bit integer");
    return static_cast<int64_t>(u);
  }
  // Only negative integers reach this line. Floats, including 5.0 and 1e2, fall through to the
  // type error.
  if (v.is_number_integer()) return v.get<int64_t>();
  return invalid_type(v, "a signed 64-bit integer");
}

Result<uint64_t> count(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // Any signed integer here is negative, so it is a wrong value rather than a wrong type.
  // 18446744073709551616 does not fit 64 bits, parses as floating point and gets the type error
  // below.
  if (v.is_number_integer()) return invalid_value(v, "an unsigned 64-bit integer");
  return invalid_type(v, "an unsigned 64-bit integer");
}

Result<uint32_t> day_count(const json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // 4294967295 passes; 4294967296 is an invalid value.
    if (u > std::numeric_limits<uint32_t>::max())
      return invalid_value(v, "an unsigned 32-bit integer");
    return static_cast<uint32_t>(u);
  }
  if (v.is_number_integer()) return invalid_value(v, "an unsigned 32-bit integer");
  return invalid_type(v, "an unsigned 32-bit integer");
}

}  // namespace read

// ---- RecordFields ----

Result<RecordFields> RecordFields::open(const ArgValue& value,
                                        std::span<const std::string_view> names,
                                        std::string_view record) {
  // Every slot starts as nullptr, meaning absent. The names are kept only as a span, so the
  // caller's array must outlive the RecordFields.
  RecordFields out;
  out.names_ = names;
  out.fields_.assign(names.size(), nullptr);
  const json& v = value.json();
  if (v.is_object()) {
    // Only a key repeated in this very object is refused; repeats in nested or sibling objects
    // carry other paths.
    if (auto key = value.duplicate_key()) {
      return CoreError(fmt::format("duplicate field `{}` in {}", *key, record));
    }
    for (size_t i = 0; i < names.size(); ++i) {
      auto it = v.find(names[i]);
      // An explicit null counts as absent, and keys not in names are ignored.
      if (it != v.end() && !it->is_null()) out.fields_[i] = &*it;
    }
    return out;
  }
  if (v.is_array()) {
    // An array fills fields in declared order and may be shorter: ["a"] sets name and leaves size
    // absent, while three values for two names fail.
    if (v.size() > names.size()) {
      return CoreError(fmt::format("invalid length {}, expected {} with at most {} elements",
                                   v.size(), record, names.size()));
    }
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_null()) out.fields_[i] = &v[i];
    }
    return out;
  }
  return read::invalid_type(v, fmt::format("struct {}", record));
}

template <class T, class F>
Result<std::optional<T>> RecordFields::opt(size_t i, F convert) const {
  // An absent field succeeds with no value. A failed conversion keeps its explanation, with the
  // field name added as context.
  if (!fields_[i]) return std::optional<T>();
  auto r = convert(*fields_[i]);
  if (!r.ok()) return std::move(r).error().context(fmt::format("field `{}`", names_[i]));
  return std::optional<T>(std::move(r).value());
}

Result<std::optional<std::string>> RecordFields::opt_text(size_t i) const {
  return opt<std::string>(i, read::text);
}
Result<std::optional<int64_t>> RecordFields::opt_integer(size_t i) const {
  return opt<int64_t>(i, read::integer);
}
Result<std::optional<uint64_t>> RecordFields::opt_count(size_t i) const {
  return opt<uint64_t>(i, read::count);
}
Result<std::optional<bool>> RecordFields::opt_boolean(size_t i) const {
  return opt<bool>(i, read::boolean);
}

// ---- Args ----

Args::Args(std::string command, std::string_view json_text) : command_(std::move(command)) {
  // The tracker lives only for the parse and writes straight into duplicate_keys_. With
  // allow_exceptions false, bad text yields a discarded value instead of throwing.
  DuplicateTracker tracker(&duplicate_keys_);
  root_ = json::parse(json_text.begin(), json_text.end(), std::ref(tracker),
                      /*allow_exceptions=*/false);
  // A null root makes find return nullptr for every key, so each required reader reports the key
  // as missing. Duplicates gathered before the failure are dropped.
  if (root_.is_discarded()) {
    root_ = nullptr;
    duplicate_keys_.clear();
  }
}

CoreError Args::missing(std::string_view key) const {
  return CoreError(
      fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                  command_, command_, key));
}

CoreError Args::invalid(std::string_view key, std::string_view explanation) const {
  return CoreError(
      fmt::format("invalid args `{}` for command `{}`: {}", key, command_, explanation));
}

const json* Args::find(std::string_view key) const {
  // With a repeated top-level key, the parsed object holds only the last value.
  if (!root_.is_object()) return nullptr;
  auto it = root_.find(key);
  return it == root_.end() ? nullptr : &*it;
}

Result<ArgValue> Args::required(std::string_view key) const {
  const json* v = find(key);
  if (!v) return missing(key);
  // A top-level key's path is its single step, the same step the tracker gives a child of the root
  // object.
  return ArgValue(v, pointer_step(key), &duplicate_keys_);
}

template <class T, class F>
Result<T> Args::required_as(std::string_view key, F convert) const {
  const json* v = find(key);
  if (!v) return missing(key);
  Result<T> r = convert(*v);
  // The conversion's explanation becomes the tail of the invalid-args text. A present null is
  // reported as a wrong type, not as missing.
  if (!r.ok()) return invalid(key, r.error().text());
  return r;
}

template <class T, class F>
Result<std::vector<T>> Args::list_of(std::string_view key, F convert) const {
  const json* v = find(key);
  if (!v) return missing(key);
  if (!v->is_array()) return invalid(key, read::invalid_type(*v, "a list").text());
  std::vector<T> out;
  out.reserve(v->size());
  for (const json& element : *v) {
    Result<T> r = convert(element);
    // The first bad element fails the whole list, and the text does not name its index.
    if (!r.ok()) return invalid(key, r.error().text());
    out.push_back(std::move(r).value());
  }
  return out;
}

Result<std::string> Args::text(std::string_view key) const {
  return required_as<std::string>(key, read::text);
}
Result<bool> Args::boolean(std::string_view key) const {
  return required_as<bool>(key, read::boolean);
}
Result<int64_t> Args::integer(std::string_view key) const {
  return required_as<int64_t>(key, read::integer);
}
Result<uint64_t> Args::count(std::string_view key) const {
  return required_as<uint64_t>(key, read::count);
}

Result<std::optional<uint32_t>> Args::day_count(std::string_view key) const {
  const json* v = find(key);
  // Null and absence both give none; only a present, non-null value is converted and may fail.
  if (!v || v->is_null()) return std::optional<uint32_t>();
  auto r = read::day_count(*v);
  if (!r.ok()) return invalid(key, r.error().text());
  return std::optional<uint32_t>(*r);
}

Result<std::optional<int64_t>> Args::opt_integer(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<int64_t>();
  auto r = read::integer(*v);
  if (!r.ok()) return invalid(key, r.error().text());
  return std::optional<int64_t>(*r);
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  auto r = read::text(*v);
  if (!r.ok()) return invalid(key, r.error().text());
  return std::optional<std::string>(std::move(r).value());
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  return list_of<std::string>(key, read::text);
}
Result<std::vector<int64_t>> Args::integer_list(std::string_view key) const {
  return list_of<int64_t>(key, read::integer);
}

}  // namespace cairn::commands
