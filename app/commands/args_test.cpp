/*
 * Checks the argument readers against literal JSON texts. It covers the exact missing-key message,
 * which scalar readers accept values at the edges of each integer range, values coming back
 * unchanged, null and absence for the optional readers, element checks in lists, and records read
 * as objects or short arrays. Duplicate keys must be refused only inside the record itself.
 * error_of builds an Args for command cmd, runs one reader and returns its error text, or "" on
 * success. Most refusals are checked only against the shared kPrefix.
 */
#include "app/commands/args.h"

#include <gtest/gtest.h>

#include <array>

namespace cairn::commands {
namespace {

// Every error for key v of command cmd starts with this. After it, the tests only require that
// some explanation follows.
constexpr std::string_view kPrefix = "invalid args `v` for command `cmd`: ";

// Runs one reader on {"v": <value>} (or on the whole text when it starts with '!') and gives the
// error text, or "" on success.
template <class F>
std::string error_of(std::string_view args_text, F read) {
  // Args cannot be copied, so each call parses and reads its own.
  Args args("cmd", args_text);
  auto r = read(args);
  return r.ok() ? "" : r.error().text();
}

TEST(Args, MissingKeyGivesTheExactText) {
  const char* missing = "invalid args `v` for command `cmd`: command cmd missing required key v";
  // An empty object, another key, a non-object root and unparsable or empty text must all read as
  // the key being absent, for scalar and list readers alike.
  for (const char* text : {"{}", R"({"w":1})", "[1]", "null", "\"v\"", "not json", ""}) {
    EXPECT_EQ(error_of(text, [](const Args& a) { return a.text("v"); }), missing) << text;
    EXPECT_EQ(error_of(text, [](const Args& a) { return a.integer("v"); }), missing) << text;
    EXPECT_EQ(error_of(text, [](const Args& a) { return a.text_list("v"); }), missing) << text;
  }
}

TEST(Args, ScalarReadersAcceptTheirRangeAndRefuseTheRest) {
  // Each flag says whether that reader must accept value. The rows probe both sides of the 32-bit,
  // signed 64-bit and unsigned 64-bit limits.
  struct Case {
    const char* value;
    bool text, boolean, integer, count, day_count;
  };
  // Which readers accept each JSON value.
  const Case cases[] = {
      {R"("m1")", true, false, false, false, false},
      {"true", false, true, false, false, false},
      {"0", false, false, true, true, true},
      {"5", false, false, true, true, true},
      {"-5", false, false, true, false, false},
      {"5.0", false, false, false, false, false},
      {"1e2", false, false, false, false, false},
      {R"("12")", true, false, false, false, false},
      {"4294967295", false, false, true, true, true},
      {"4294967296", false, false, true, true, false},
      {"9223372036854775807", false, false, true, true, false},
      {"-9223372036854775808", false, false, true, false, false},
      {"9223372036854775808", false, false, false, true, false},
      {"18446744073709551615", false, false, false, true, false},
      {"18446744073709551616", false, false, false, false, false},
      {"[1]", false, false, false, false, false},
      {"{}", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Each value is wrapped as {"v":value}, so -5 becomes {"v":-5}.
    std::string text = std::string(R"({"v":)") + c.value + "}";
    auto check = [&](bool accepted, std::string err, const char* reader) {
      if (accepted) {
        EXPECT_EQ(err, "") << reader << " " << c.value;
      } else {
        // A refusal must start with the prefix and carry a non-empty explanation after it.
        EXPECT_EQ(err.substr(0, kPrefix.size()), kPrefix) << reader << " " << c.value;
        EXPECT_GT(err.size(), kPrefix.size()) << reader << " " << c.value;
      }
    };
    check(c.text, error_of(text, [](const Args& a) { return a.text("v"); }), "text");
    check(c.boolean, error_of(text, [](const Args& a) { return a.boolean("v"); }), "boolean");
    check(c.integer, error_of(text, [](const Args& a) { return a.integer("v"); }), "integer");
    check(c.count, error_of(text, [](const Args& a) { return a.count("v"); }), "count");
    check(c.day_count, error_of(text, [](const Args& a) { return a.day_count("v"); }), "days");
  }
}

TEST(Args, ValuesComeBackUnchanged) {
  // The raw string leaves the \n escape for the JSON parser to decode, and x is written twice at
  // the top level.
  Args args("cmd", R"({"s":"é\n","i":-9223372036854775808,"u":18446744073709551615,"d":7,)"
                   R"("l":["a","b"],"n":[3,-4],"x":1,"x":2})");
  EXPECT_EQ(*args.text("s"), "é\n");
  EXPECT_EQ(*args.integer("i"), INT64_MIN);
  EXPECT_EQ(*args.count("u"), UINT64_MAX);
  EXPECT_EQ(*args.day_count("d"), std::optional<uint32_t>(7));
  EXPECT_EQ(*args.text_list("l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*args.integer_list("n"), (std::vector<int64_t>{3, -4}));
  // A repeated top-level key is not a record: the last value is taken.
  EXPECT_EQ(*args.integer("x"), 2);
}

TEST(Args, OptionalReadersTakeNullAndAbsenceAsNone) {
  // a holds null, t a string and i a number; the key missing is never written.
  Args args("cmd", R"({"a":null,"t":"x","i":4})");
  for (const char* key : {"a", "missing"}) {
    EXPECT_EQ(*args.day_count(key), std::nullopt) << key;
    EXPECT_EQ(*args.opt_integer(key), std::nullopt) << key;
    EXPECT_EQ(*args.opt_text(key), std::nullopt) << key;
  }
  EXPECT_EQ(*args.opt_text("t"), std::optional<std::string>("x"));
  EXPECT_EQ(*args.opt_integer("i"), std::optional<int64_t>(4));
  // A present value of the wrong type is still an error for the optional readers.
  EXPECT_FALSE(args.opt_text("i").ok());
  EXPECT_FALSE(args.opt_integer("t").ok());
  // A required reader refuses null as a value of the wrong type, not as a missing key.
  std::string err = args.text("a").error().text();
  // rfind from position 0 tests that the text starts with the prefix.
  EXPECT_EQ(err.rfind("invalid args `a` for command `cmd`: ", 0), 0u) << err;
  EXPECT_EQ(err.find("missing"), std::string::npos) << err;
}

TEST(Args, ListsRefuseAnyElementOfAnotherType) {
  // A mixed list, a bare string, a null element and an object must each be refused.
  const char* refused[] = {R"({"v":["a",1]})", R"({"v":"a"})", R"({"v":[null]})", R"({"v":{}})"};
  for (const char* text : refused) {
    std::string err = error_of(text, [](const Args& a) { return a.text_list("v"); });
    EXPECT_EQ(err.substr(0, kPrefix.size()), kPrefix) << text;
  }
  EXPECT_EQ(error_of(R"({"v":[1,2.5]})", [](const Args& a) { return a.integer_list("v"); })
                .substr(0, kPrefix.size()),
            kPrefix);
  // An empty list is accepted as an empty vector.
  EXPECT_EQ(error_of(R"({"v":[]})", [](const Args& a) { return a.text_list("v"); }), "");
}

// A two-field record in the style of the filters: {name, size} or [name, size].
struct Pair {
  std::optional<std::string> name;
  std::optional<int64_t> size;
};
// The field order used by the array form. The array is constexpr, so it outlives the span
// RecordFields keeps.
constexpr std::array<std::string_view, 2> kPairFields = {"name", "size"};

Result<Pair> read_pair(const ArgValue& v) {
  CAIRN_TRY(RecordFields f, RecordFields::open(v, kPairFields, "Pair"));
  CAIRN_TRY(auto name, f.opt_text(0));
  CAIRN_TRY(auto size, f.opt_integer(1));
  return Pair{name, size};
}

TEST(ArgsRecord, ReadsObjectsAndShortArrays) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
    std::optional<int64_t> size;
  };
  // Null fields and unknown keys count as absent, and arrays may stop early.
  const Case cases[] = {
      {R"({"v":{}})", std::nullopt, std::nullopt},
      {R"({"v":{"name":"a","size":2}})", "a", 2},
      {R"({"v":{"size":null,"other":[1,2]}})", std::nullopt, std::nullopt},
      {R"({"v":[]})", std::nullopt, std::nullopt},
      {R"({"v":["a"]})", "a", std::nullopt},
      {R"({"v":[null,3]})", std::nullopt, 3},
      // A key repeated somewhere else in the arguments does not concern this record.
      {R"({"v":{"name":"a"},"w":{"k":1,"k":2}})", "a", std::nullopt},
      {R"({"v":{"name":"a","inner":{"k":1,"k":2}}})", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    Args args("cmd", c.text);
    // record reads v as an ArgValue with path "/v" and compares it against the recorded
    // duplicates.
    auto r = args.record("v", read_pair);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().text();
    EXPECT_EQ(r->name, c.name) << c.text;
    EXPECT_EQ(r->size, c.size) << c.text;
  }
}

TEST(ArgsRecord, RefusesDuplicatesLongListsAndOtherTypes) {
  // Refusals cover repeated keys in the record, three values for two fields, non-record types, and
  // field values of the wrong type. [1] is refused because 1 lands in the text field name.
  const char* refused[] = {
      R"({"v":{"name":"a","name":"b"}})",
      R"({"v":{"size":1,"x":0,"size":1}})",
      R"({"v":["a",1,true]})",
      R"({"v":"a"})",
      R"({"v":null})",
      R"({"v":5})",
      R"({"v":{"name":5}})",
      R"({"v":{"size":1.5}})",
      R"({"v":[1]})",
  };
  for (const char* text : refused) {
    Args args("cmd", text);
    auto r = args.record("v", read_pair);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().text().substr(0, kPrefix.size()), kPrefix) << text;
  }
  Args none("cmd", "{}");
  // An absent record gives the same missing-key text as a scalar reader.
  EXPECT_EQ(none.record("v", read_pair).error().text(),
            "invalid args `v` for command `cmd`: command cmd missing required key v");
}

TEST(ArgsRecord, DeepNestingCostsOneStepPerLevel) {
  // The duplicate-key tracker copied the whole path of every open container at each level, so
  // arguments nested 100,000 deep took some ten gigabytes before a record was read.
  const size_t depth = 100000;
  // Builds 100,000 nested arrays under w with a repeated key at the bottom, then a record v with a
  // repeated key and a clean record u. Each duplicate must still be tied to its own path.
  const std::string text = R"({"w":)" + std::string(depth, '[') + R"({"k":1,"k":2})" +
                           std::string(depth, ']') + R"(,"v":{"name":"a","name":"b"},)" +
                           R"("u":{"name":"c"}})";
  Args args("cmd", text);
  auto refused = args.record("v", read_pair);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("duplicate field `name`"), std::string::npos)
      << refused.error().text();
  // The deep duplicate and the one in v have other paths, so u reads cleanly.
  auto kept = args.record("u", read_pair);
  ASSERT_TRUE(kept.ok()) << kept.error().text();
  EXPECT_EQ(kept->name, "c");
}

TEST(ArgsRecord, ListsOfRecordsCheckEachElementOnItsOwn) {
  // Object and array forms may be mixed in one list.
  Args ok("cmd", R"({"v":[{"name":"a"},["b",2]]})");
  auto r = ok.record_list("v", read_pair);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].size, 2);

  // One bad element, at path "/v/1", fails the whole list.
  Args dup("cmd", R"({"v":[{"name":"a"},{"name":"a","name":"b"}]})");
  EXPECT_FALSE(dup.record_list("v", read_pair).ok());
  // A single object is not accepted where a list is required.
  Args not_list("cmd", R"({"v":{"name":"a"}})");
  EXPECT_FALSE(not_list.record_list("v", read_pair).ok());
}

}  // namespace
}  // namespace cairn::commands
