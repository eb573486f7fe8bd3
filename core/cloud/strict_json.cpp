/*
 * Parses JSON text strictly and reads typed fields from its objects, with messages that name the
 * record. parse_strict gives nlohmann's parser a callback that keeps a set of seen keys for each
 * open object and stops containers past kMaxJsonDepth. It then turns a too-deep text, a repeated
 * key or a parse exception into a CoreError. RecordReader holds one value and a record name; each
 * accessor goes through field, which first requires an object, then checks the found value's type
 * and range.
 */
#include "core/cloud/strict_json.h"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <vector>

#include "core/util/text.h"

namespace cairn::cloud {
namespace {

// The library's messages open with "[json.exception.parse_error.101] "; the bracket tells a reader
// nothing. Their "last read" part quotes the text byte by byte and may end inside a character, so
// the message is made UTF-8 again: it is stored and shown.
std::string parse_message(const std::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    size_t close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return util::to_valid_utf8(what);
}

}  // namespace

Result<Json> parse_strict(std::string_view text) {
  // One key set per open object, innermost last. Arrays push nothing because keys only occur
  // directly inside objects, so the back set is always the key's own object: [{"a":1},{"a":2}] has
  // no duplicate, as each object starts a fresh set.
  std::vector<std::set<std::string, std::less<>>> open;
  std::optional<std::string> duplicate;
  bool too_deep = false;
  // `depth` counts the containers open around the one that starts. A container past the limit is
  // dropped at once, so nothing that deep is ever built.
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        if (depth >= kMaxJsonDepth) {
          too_deep = true;
          return false;
        }
        break;
      case Json::parse_event_t::array_start:
        if (depth >= kMaxJsonDepth) {
          too_deep = true;
          return false;
        }
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        // Only the first repeat is kept: {"a":1,"a":2,"b":3,"b":4} reports `a`.
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback);
    // Depth is checked before duplicates, so a text with both reports the depth.
    if (too_deep) return CoreError("recursion limit exceeded");
    if (duplicate) return CoreError(fmt::format("duplicate field `{}`", *duplicate));
    return value;
  } catch (const std::exception& e) {
    return CoreError(parse_message(e));
  }
}

std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::number_integer:
    // Signed and unsigned storage both read as "integer", so a message does not depend on how a
    // whole number was stored.
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

Status RecordReader::expect_object() const {
  if (value_.is_object()) return {};
  return CoreError(
      fmt::format("invalid type: {}, expected struct {}", json_type_name(value_), record_));
}

CoreError RecordReader::type_error(std::string_view key, const Json& found,
                                   std::string_view wanted) const {
  return CoreError(fmt::format("invalid type: {} for field `{}` of {}, expected {}",
                               json_type_name(found), key, record_, wanted));
}

Result<const Json*> RecordReader::field(std::string_view key) const {
  CAIRN_CHECK(expect_object());
  auto it = value_.find(key);
  // An absent key is a success holding nullptr, not an error; required readers turn it into
  // "missing field", optional ones into an empty result.
  if (it == value_.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

// Declares `found` in the calling reader's scope and may return from it, so it is used once per
// reader.
#define CAIRN_REQUIRED(found, key)          \
  CAIRN_TRY(const Json* found, field(key)); \
  if (!found) return CoreError(fmt::format("missing field `{}`", key))

Result<std::string> RecordReader::text(std::string_view key) const {
  CAIRN_REQUIRED(found, key);
  if (!found->is_string()) return type_error(key, *found, "a string");
  return found->get<std::string>();
}

Result<int64_t> RecordReader::i64(std::string_view key) const {
  CAIRN_REQUIRED(found, key);
  if (found->is_number_integer()) {
    // A number above the int64 maximum, such as 9223372036854775808, is refused with its value
    // instead of going through get<int64_t>.
    if (found->is_number_unsigned() &&
        found->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return CoreError(fmt::format("invalid value: integer `{}` for field `{}` of {}, expected i64",
                                   found->get<uint64_t>(), key, record_));
    }
    return found->get<int64_t>();
  }
  // Floating point values, even 1.0, reach the type error.
  return type_error(key, *found, "i64");
}

Result<uint64_t> RecordReader::u64(std::string_view key) const {
  CAIRN_REQUIRED(found, key);
  if (found->is_number_unsigned()) return found->get<uint64_t>();
  // A number stored as signed, as the parser stores negative ones, is refused with its value, e.g.
  // integer `-5`.
  if (found->is_number_integer()) {
    return CoreError(fmt::format("invalid value: integer `{}` for field `{}` of {}, expected u64",
                                 found->get<int64_t>(), key, record_));
  }
  return type_error(key, *found, "u64");
}

Result<bool> RecordReader::boolean(std::string_view key) const {
  CAIRN_REQUIRED(found, key);
  if (!found->is_boolean()) return type_error(key, *found, "a boolean");
  return found->get<bool>();
}

Result<const Json*> RecordReader::object(std::string_view key) const {
  CAIRN_REQUIRED(found, key);
  if (!found->is_object()) return type_error(key, *found, "a map");
  return found;
}

Result<const Json*> RecordReader::array(std::string_view key) const {
  CAIRN_REQUIRED(found, key);
  if (!found->is_array()) return type_error(key, *found, "a sequence");
  return found;
}

#undef CAIRN_REQUIRED

Result<std::optional<std::string>> RecordReader::opt_text(std::string_view key) const {
  CAIRN_TRY(const Json* found, field(key));
  if (!found || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return type_error(key, *found, "a string");
  return std::optional(found->get<std::string>());
}

Result<std::optional<int64_t>> RecordReader::opt_i64(std::string_view key) const {
  CAIRN_TRY(const Json* found, field(key));
  if (!found || found->is_null()) return std::optional<int64_t>();
  // Going through i64 again gives the same range check and messages as a required field.
  CAIRN_TRY(int64_t v, i64(key));
  return std::optional(v);
}

Result<std::optional<bool>> RecordReader::opt_bool(std::string_view key) const {
  CAIRN_TRY(const Json* found, field(key));
  if (!found || found->is_null()) return std::optional<bool>();
  if (!found->is_boolean()) return type_error(key, *found, "a boolean");
  return std::optional(found->get<bool>());
}

Result<const Json*> RecordReader::opt_object(std::string_view key) const {
  CAIRN_TRY(const Json* found, field(key));
  // Both an absent and a null object give nullptr, so callers must check before use.
  if (!found || found->is_null()) return static_cast<const Json*>(nullptr);
  if (!found->is_object()) return type_error(key, *found, "a map");
  return found;
}

}  // namespace cairn::cloud
