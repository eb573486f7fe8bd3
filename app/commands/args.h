// Reading a command's arguments: one JSON object, each argument under its key.
//
// Every reader fails with the exact texts the page relies on: a missing key (also when the
// arguments are not an object) gives "invalid args `{key}` for command `{command}`: command
// {command} missing required key {key}"; a value of the wrong type or range gives the same prefix
// followed by an explanation. Integers are JSON numbers written without fraction or exponent. Keys
// a command does not read are ignored. Records (filters, edits, settings, shares) are read
// strictly: an object in which a key is written twice is refused. Nothing here touches shared
// state.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/util/error.h"
#include "core/util/stop_flag.h"

namespace cairn::commands {

// An object of the argument text in which a key was written twice (path is a JSON pointer).
struct DuplicateKey {
  std::string path;
  std::string key;
};

// A value inside the arguments, with what the parser saw of it.
class ArgValue {
 public:
  ArgValue(const nlohmann::json* value, std::string path, const std::vector<DuplicateKey>* dups)
      : value_(value), path_(std::move(path)), dups_(dups) {}
  const nlohmann::json& json() const { return *value_; }
  // The first key written more than once in this object, if any.
  std::optional<std::string> duplicate_key() const;
  // The element at index i of an array value (unchecked).
  ArgValue element(size_t i) const;
  // The member under key of an object value, or none.
  std::optional<ArgValue> member(std::string_view key) const;

 private:
  const nlohmann::json* value_;
  std::string path_;  // a JSON pointer into the arguments
  const std::vector<DuplicateKey>* dups_;
};

// Plain conversions of one JSON value; the error is the explanation alone.
namespace read {
Result<std::string> text(const nlohmann::json& v);
Result<bool> boolean(const nlohmann::json& v);
Result<int64_t> integer(const nlohmann::json& v);
Result<uint64_t> count(const nlohmann::json& v);
Result<uint32_t> day_count(const nlohmann::json& v);
// How a value is named in explanations: `string "12"`, `floating point 5.0`, `null`.
std::string describe(const nlohmann::json& v);
CoreError invalid_type(const nlohmann::json& v, std::string_view expected);
}  // namespace read

// The fields of a record given as an object (by key; other keys ignored; a key twice refused) or as
// an array of at most names.size() values in declared order. field(i) is null when absent.
class RecordFields {
 public:
  static Result<RecordFields> open(const ArgValue& value, std::span<const std::string_view> names,
                                   std::string_view record);
  // The field's value, or nullptr when it is absent or null.
  const nlohmann::json* field(size_t i) const { return fields_[i]; }
  Result<std::optional<std::string>> opt_text(size_t i) const;
  Result<std::optional<int64_t>> opt_integer(size_t i) const;
  Result<std::optional<uint64_t>> opt_count(size_t i) const;
  Result<std::optional<bool>> opt_boolean(size_t i) const;

 private:
  template <class T, class F>
  Result<std::optional<T>> opt(size_t i, F convert) const;
  std::vector<const nlohmann::json*> fields_;
  std::span<const std::string_view> names_;
};

template <class R>
struct ResultOf;
template <class T>
struct ResultOf<Result<T>> {
  using type = T;
};

class Args {
 public:
  // Parses the argument text; text that is no JSON reads as no arguments at all.
  Args(std::string command, std::string_view json_text);
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  const std::string& command() const { return command_; }

  // The call's stop flag: set once the page drops the call. Given only to the calls that only read
  // (Where::kReader); null for every other call, which is never stopped.
  const util::StopFlag* stop() const { return stop_; }
  void set_stop(const util::StopFlag* stop) { stop_ = stop; }

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<int64_t> integer(std::string_view key) const;
  Result<uint64_t> count(std::string_view key) const;
  // 0..4294967295, or none when null or absent.
  Result<std::optional<uint32_t>> day_count(std::string_view key) const;
  Result<std::optional<int64_t>> opt_integer(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::vector<int64_t>> integer_list(std::string_view key) const;

  // A required record: read(const ArgValue&) -> Result<T>, whose error is the explanation.
  template <class F>
  auto record(std::string_view key, F&& read) const -> std::invoke_result_t<F, const ArgValue&> {
    CAIRN_TRY(ArgValue v, required(key));
    auto r = read(v);
    if (!r.ok()) return invalid(key, std::move(r).error().text());
    return r;
  }
  // A required list of records.
  template <class F>
  auto record_list(std::string_view key, F&& read) const
      -> Result<std::vector<typename ResultOf<std::invoke_result_t<F, const ArgValue&>>::type>> {
    using T = typename ResultOf<std::invoke_result_t<F, const ArgValue&>>::type;
    CAIRN_TRY(ArgValue v, required(key));
    if (!v.json().is_array()) return invalid(key, read::invalid_type(v.json(), "a list").text());
    std::vector<T> out;
    out.reserve(v.json().size());
    for (size_t i = 0; i < v.json().size(); ++i) {
      auto r = read(v.element(i));
      if (!r.ok()) return invalid(key, r.error().text());
      out.push_back(std::move(r).value());
    }
    return out;
  }

  // The two argument errors, for readers that need them directly.
  CoreError missing(std::string_view key) const;
  CoreError invalid(std::string_view key, std::string_view explanation) const;

 private:
  Result<ArgValue> required(std::string_view key) const;
  const nlohmann::json* find(std::string_view key) const;
  template <class T, class F>
  Result<T> required_as(std::string_view key, F convert) const;
  template <class T, class F>
  Result<std::vector<T>> list_of(std::string_view key, F convert) const;

  std::string command_;
  nlohmann::json root_;
  std::vector<DuplicateKey> duplicate_keys_;
  const util::StopFlag* stop_ = nullptr;
};

}  // namespace cairn::commands
