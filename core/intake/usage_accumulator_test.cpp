/*
 * Tests that the usage accumulator turns Claude Code transcript lines into per-day, per-model
 * token rows, under both JSON parsers. A table of cases pairs input lines with the rows they must
 * give. Each case runs once line by line through add_line, and again as joined text fed to
 * add_bytes in pieces of several sizes, with and without a final newline; both runs must give the
 * same rows. Separate tests cover a partial last line after a failed read, lines longer than any
 * piece, the filter's block offsets, clear() and local time zones. Rows are compared as text
 * through describe, so a mismatch prints readable rows.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/intake/usage_scan.h"
#include "tests/support/scoped_tz.h"

namespace cairn::intake {
namespace {

using nlohmann::json;
using testing::ScopedTz;

// Largest int64, used to show that a count at the limit is kept and that sums stop there instead
// of wrapping.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// One assistant message; every member has a default, set the ones that matter.
struct Msg {
  // Unset by default, so line() writes no id member and the message is keyed by its line number.
  std::optional<std::string> id_;
  // Defaults to "m", the model most expected rows name; std::nullopt drops the member, which the
  // accumulator reports as "unknown".
  std::optional<std::string> model_ = "m";
  // Under the fixture's UTC zone this default timestamp falls on kDay.
  std::string ts_ = "2025-03-01T10:00:00Z";
  // Input, output, cache-write and cache-read tokens, all zero by default, so an expected row
  // shows only what a case sets.
  int64_t in_ = 0, out_ = 0, cw_ = 0, cr_ = 0;

  // Each setter returns *this, so a message is built in one chain such as Msg().id("a").out(10).
  Msg& id(std::optional<std::string> v) {
    id_ = std::move(v);
    return *this;
  }
  Msg& model(std::optional<std::string> v) {
    model_ = std::move(v);
    return *this;
  }
  Msg& ts(std::string v) {
    ts_ = std::move(v);
    return *this;
  }
  Msg& in(int64_t v) {
    in_ = v;
    return *this;
  }
  Msg& out(int64_t v) {
    out_ = v;
    return *this;
  }
  Msg& cw(int64_t v) {
    cw_ = v;
    return *this;
  }
  Msg& cr(int64_t v) {
    cr_ = v;
    return *this;
  }
};

// An assistant line as Claude Code writes it (other members included, as they would be).
std::string line(const Msg& m) {
  // The content array, service_tier, parentUuid and uuid are not counted; they are there so the
  // accumulator meets a realistic line.
  json message = {{"type", "message"},
                  {"role", "assistant"},
                  {"content", json::array({{{"type", "text"}, {"text", "hi"}}})}};
  if (m.id_) message["id"] = *m.id_;
  if (m.model_) message["model"] = *m.model_;
  // nlohmann::json keeps object keys sorted, so the dump has output_tokens right before
  // service_tier; cut_after_output depends on that order.
  message["usage"] = {{"input_tokens", m.in_},
                      {"cache_creation_input_tokens", m.cw_},
                      {"cache_read_input_tokens", m.cr_},
                      {"output_tokens", m.out_},
                      {"service_tier", "standard"}};
  // dump() gives one compact line with no newline; callers add line ends themselves.
  return json{{"parentUuid", nullptr},
              {"type", "assistant"},
              {"message", message},
              {"timestamp", m.ts_},
              {"uuid", "u"}}
      .dump();
}

// Arguments follow describe's field order: day, model, input, output, cache write, cache read,
// calls.
UsageRow row(std::string day, std::string model, int64_t in, int64_t out, int64_t cw, int64_t cr,
             int64_t calls) {
  return {std::move(day), std::move(model), in, out, cw, cr, calls};
}

// One text line per row, so EXPECT_EQ on two describe results shows every field of a mismatched
// row.
std::string describe(const std::vector<UsageRow>& rows) {
  std::string s;
  for (const auto& r : rows) {
    s += r.day + " " + r.model + " in=" + std::to_string(r.input) +
         " out=" + std::to_string(r.output) + " cw=" + std::to_string(r.cache_write) +
         " cr=" + std::to_string(r.cache_read) + " calls=" + std::to_string(r.calls) + "\n";
  }
  // Gives an empty result visible text instead of an empty string.
  return s.empty() ? "(no rows)\n" : s;
}

// Expected rows are listed in the order rows() returns them, by day and then model.
struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::vector<UsageRow> expected;
};

const std::string kDay = "2025-03-01";

// The line cut right after its output count, as a write cut short leaves it.
std::string cut_after_output(std::string l) { return l.substr(0, l.find("\"service_tier\"")); }

std::vector<Case> cases() {
  // A line whose usage holds the given JSON text for output_tokens.
  auto with_output = [](const std::string& value) {
    // Raw text, because these values cannot all be produced through nlohmann. Each line has
    // input_tokens 1 and no id, so nine lines give in=9 and calls=9, with every invalid output
    // read as 0.
    return R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"model":"m","usage":{"input_tokens":1,"output_tokens":)" +
           value + "}}}";
  };
  // Worked sums: in LinesWithoutIdCountSeparately the two lines with id "" share one record, which
  // keeps the later 2. That gives out 5+5+2=12 over 3 calls. In SumsSaturate, kMax+kMax input
  // stays kMax while cache write adds to 2. In TimestampFormsThatCount, 2025-02-28T20:00:00-05:00
  // is 2025-03-01T01:00Z and 2025-03-02T01:30:00+02:00 is 2025-03-01T23:30Z, so both land on kDay.
  return {
      {"RepeatedIdKeepsTheLargerLaterOutput",
       {line(Msg().id("a").in(1).out(10)), line(Msg().id("a").in(2).out(25))},
       {row(kDay, "m", 2, 25, 0, 0, 1)}},
      {"RepeatedIdKeepsAStrictlyLargerEarlierOutput",
       {line(Msg().id("a").in(1).out(25)), line(Msg().id("a").in(2).out(10))},
       {row(kDay, "m", 1, 25, 0, 0, 1)}},
      {"RepeatedIdWithEqualOutputsKeepsTheLaterLine",
       {line(Msg().id("a").in(1).out(25)), line(Msg().id("a").in(2).out(25))},
       {row(kDay, "m", 2, 25, 0, 0, 1)}},
      {"KeptLineDecidesDayAndModel",
       {line(Msg().id("a").model("x").out(1)),
        line(Msg().id("a").model("y").ts("2025-03-02T10:00:00Z").out(2))},
       {row("2025-03-02", "y", 0, 2, 0, 0, 1)}},
      {"LinesWithoutIdCountSeparately",
       {line(Msg().out(5)), line(Msg().out(5)), line(Msg().id("").out(1)),
        line(Msg().id("").out(2))},
       {row(kDay, "m", 0, 12, 0, 0, 3)}},
      {"NonStringIdCountsAsNoId",
       {R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"id":7,"model":"m","usage":{"output_tokens":3}}})",
        R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"id":7,"model":"m","usage":{"output_tokens":4}}})"},
       {row(kDay, "m", 0, 7, 0, 0, 2)}},
      // A line without id is keyed by its number, counting every line before it; a message whose id
      // happens to be that key is the same record.
      {"LineKeyCountsSkippedLines",
       {"not json", R"({"type":"user","text":"x"})", line(Msg().out(5)),
        line(Msg().id("line:2").out(9))},
       {row(kDay, "m", 0, 9, 0, 0, 1)}},
      {"SyntheticModelIsNotCounted",
       {line(Msg().id("a").model("<synthetic>").out(50)), line(Msg().id("b").out(1))},
       {row(kDay, "m", 0, 1, 0, 0, 1)}},
      {"MissingOrNonStringModelIsUnknown",
       {line(Msg().id("a").model(std::nullopt).out(1)),
        R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"id":"b","model":3,"usage":{"output_tokens":2}}})"},
       {row(kDay, "unknown", 0, 3, 0, 0, 2)}},
      {"UserLineMentioningOutputTokensIsSkipped",
       {R"({"type":"user","timestamp":"2025-03-01T10:00:00Z","message":{"id":"u","usage":{"output_tokens":7},"content":"what is \"output_tokens\"?"}})"},
       {}},
      {"LineWithoutTheFilterBytesIsSkipped",
       {R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"usage":{"output\u005ftokens":7}}})"},
       {}},
      {"EscapedKeyCountsOnceTheFilterPasses",
       {R"({"output_tokens":0,"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"usage":{"output\u005ftokens":7}}})"},
       {row(kDay, "unknown", 0, 7, 0, 0, 1)}},
      {"MissingOrNonObjectPartsSkipTheLine",
       {R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"model":"m"},"output_tokens":1})",
        R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":"usage","output_tokens":1})",
        R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","usage":{"output_tokens":1}})",
        R"({"type":["assistant"],"timestamp":"2025-03-01T10:00:00Z","message":{"usage":{"output_tokens":1}}})",
        R"(["assistant","output_tokens", "2025-03-01T10:00:00Z"])", R"("output_tokens")"},
       {}},
      {"UsageThatIsNotAnObjectCountsACallWithNoTokens",
       {R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"id":"a","usage":null},"output_tokens":0})"},
       {row(kDay, "unknown", 0, 0, 0, 0, 1)}},
      {"BadTimestampsSkipTheLine",
       {line(Msg().ts("2025-03-01")), line(Msg().ts("2025-03-01T10:00:00")),
        line(Msg().ts("2025-02-29T10:00:00Z")), line(Msg().ts("2025-03-01T24:00:00Z")),
        line(Msg().ts("2025-03-01T10:00:00.Z")), line(Msg().ts("2025-03-01T10:00:00+2:00")),
        line(Msg().ts("2025-03-01T10:00:00Z ")), line(Msg().ts("2025-03-01X10:00:00Z")),
        R"({"type":"assistant","timestamp":1740823200,"message":{"usage":{"output_tokens":1}}})",
        R"({"type":"assistant","message":{"usage":{"output_tokens":1}}})"},
       {}},
      {"TimestampFormsThatCount",
       {line(Msg().id("a").ts("2025-03-01t10:00:00z").out(1)),
        line(Msg().id("b").ts("2025-03-01 10:00:00.123456+00:00").out(1)),
        line(Msg().id("c").ts("2025-03-02T01:30:00+02:00").out(1)),
        line(Msg().id("d").ts("2025-02-28T20:00:00-05:00").out(1)),
        line(Msg().id("e").ts("2024-02-29T23:59:60Z").out(1))},
       {row("2024-02-29", "m", 0, 1, 0, 0, 1), row(kDay, "m", 0, 4, 0, 0, 4)}},
      {"InvalidTokenCountsReadAsZero",
       {with_output("-5"), with_output("2.0"), with_output("1e3"), with_output("\"7\""),
        with_output("true"), with_output("9223372036854775808"),
        with_output("18446744073709551616"), with_output("123456789012345678901234567890"),
        with_output("-0")},
       {row(kDay, "m", 9, 0, 0, 0, 9)}},
      {"LargestCountIsKept",
       {with_output("9223372036854775807")},
       {row(kDay, "m", 1, kMax, 0, 0, 1)}},
      {"SumsSaturate",
       {line(Msg().id("a").in(kMax).out(kMax - 1).cw(1).cr(kMax)),
        line(Msg().id("b").in(kMax).out(5).cw(1).cr(1))},
       {row(kDay, "m", kMax, kMax, 2, kMax, 2)}},
      {"CrlfAndSurroundingWhiteSpaceAreAllowed",
       {line(Msg().id("a").out(1)) + "\r", " \t" + line(Msg().id("b").out(2)) + " \r"},
       {row(kDay, "m", 0, 3, 0, 0, 2)}},
      {"TrailingBytesAfterTheValueSkipTheLine",
       {line(Msg().id("a").out(1)) + "x", line(Msg().id("b").out(1)) + "{}",
        cut_after_output(line(Msg().id("c").out(1)))},
       {}},
      {"InvalidUtf8InAStringSkipsTheLine",
       {R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"model":"m)"
        "\xff"
        R"(","usage":{"output_tokens":1}}})"},
       {}},
      {"LastDuplicateMemberWins",
       {R"({"type":"user","type":"assistant","timestamp":"x","timestamp":"2025-03-01T10:00:00Z","message":{"model":"a","model":"b","usage":{"output_tokens":1,"output_tokens":4}}})",
        R"({"type":"assistant","type":"user","timestamp":"2025-03-01T10:00:00Z","message":{"usage":{"output_tokens":1}}})"},
       {row(kDay, "b", 0, 4, 0, 0, 1)}},
      // simdjson refuses integers beyond 64 bits and nesting beyond 1024 levels; the line is still
      // valid JSON and must count.
      {"ValidLinesThatSimdjsonRefusesStillCount",
       {R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","big":1234567890123456789012345,"message":{"id":"a","model":"m","usage":{"output_tokens":6}}})",
        R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","deep":)" +
            std::string(1100, '[') + std::string(1100, ']') +
            R"(,"message":{"id":"b","model":"m","usage":{"output_tokens":4}}})"},
       {row(kDay, "m", 0, 10, 0, 0, 2)}},
      {"RowsAreOrderedByDayThenModel",
       {line(Msg().id("a").model("z").ts("2025-03-02T10:00:00Z").out(1)),
        line(Msg().id("b").model("b").out(1)), line(Msg().id("c").model("a").out(1)),
        line(Msg().id("d").model("b").out(2))},
       {row(kDay, "a", 0, 1, 0, 0, 1), row(kDay, "b", 0, 3, 0, 0, 2),
        row("2025-03-02", "z", 0, 1, 0, 0, 1)}},
  };
}

// A fresh accumulator per call, so records never carry over between cases; lines are passed
// without line ends.
std::vector<UsageRow> by_lines(UsageJsonParser parser, const std::vector<std::string>& lines) {
  UsageAccumulator acc(parser);
  for (const auto& l : lines) acc.add_line(l);
  return acc.rows();
}

// Without final_newline the last line stays unterminated, so only finish_bytes can count it.
std::string joined(const std::vector<std::string>& lines, bool final_newline) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || final_newline) text += "\n";
  }
  return text;
}

// piece must be nonzero, or i never advances. substr clamps at the end, so the last piece may be
// shorter.
std::vector<UsageRow> by_bytes(UsageJsonParser parser, const std::string& text, size_t piece,
                               bool complete = true) {
  UsageAccumulator acc(parser);
  for (size_t i = 0; i < text.size(); i += piece) {
    acc.add_bytes(std::string_view(text).substr(i, piece));
  }
  acc.finish_bytes(complete);
  return acc.rows();
}

// Parameterized by parser so every test runs under both. The ScopedTz member asks for UTC, so
// timestamps ending in Z fall on the day they name.
class UsageAccumulatorTest : public ::testing::TestWithParam<UsageJsonParser> {
 protected:
  ScopedTz tz_{"UTC"};
};

TEST_P(UsageAccumulatorTest, LinesGiveTheExpectedRows) {
  for (const auto& c : cases()) {
    // The case name is streamed so a failure shows which table entry broke.
    EXPECT_EQ(describe(by_lines(GetParam(), c.lines)), describe(c.expected)) << c.name;
  }
}

TEST_P(UsageAccumulatorTest, BytesInAnyPiecesGiveTheSameRowsAsLines) {
  for (const auto& c : cases()) {
    const std::string expected = describe(c.expected);
    // Piece 1 splits every line at every byte, while 1 MiB delivers each case's text in one piece.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{100}, size_t{1} << 20}) {
      for (bool final_newline : {true, false}) {
        EXPECT_EQ(describe(by_bytes(GetParam(), joined(c.lines, final_newline), piece)), expected)
            << c.name << " in pieces of " << piece << (final_newline ? "" : ", no final newline");
      }
    }
  }
}

// The second line has no newline. With complete=false it is dropped, leaving only a's out=1; with
// complete=true both count, giving out=3 over 2 calls.
TEST_P(UsageAccumulatorTest, PartialLastLineIsDroppedWhenReadingFailed) {
  const std::string text = line(Msg().id("a").out(1)) + "\n" + line(Msg().id("b").out(2));
  EXPECT_EQ(by_bytes(GetParam(), text, 64, /*complete=*/false),
            std::vector{row(kDay, "m", 0, 1, 0, 0, 1)});
  EXPECT_EQ(by_bytes(GetParam(), text, 64, /*complete=*/true),
            std::vector{row(kDay, "m", 0, 3, 0, 0, 2)});
}

TEST_P(UsageAccumulatorTest, LinesLongerThanAnyPieceAreReadWhole) {
  std::string big = line(Msg().id("a").out(3));
  // Inserting at 1 puts a 3 MiB pad member right after the opening brace. That is 48 pieces of 64
  // KiB, so the line must be kept across many add_bytes calls before it is parsed.
  big.insert(1, "\"pad\":\"" + std::string(3 << 20, 'x') + "\",");
  // The CRLF ending checks that the carriage return is stripped even after a long line.
  const std::string text = line(Msg().id("b").out(1)) + "\n" + big + "\r\n";
  EXPECT_EQ(by_bytes(GetParam(), text, 1 << 16), std::vector{row(kDay, "m", 0, 4, 0, 0, 2)});
}

// The filter scans whole buffers in blocks: a usage member must be found at every offset, also
// where a block or the buffer ends.
TEST_P(UsageAccumulatorTest, UsageIsFoundAtEveryOffset) {
  // Leading spaces shift both usage members through 80 offsets, while the text comes in one piece
  // so only the filter's own blocks vary. The second line has no newline, so its usage sits near
  // the end of the buffer.
  for (size_t pad = 0; pad < 80; ++pad) {
    const std::string spaces(pad, ' ');
    const std::string text =
        spaces + line(Msg().id("a").out(1)) + "\n" + spaces +
        R"({"type":"assistant","timestamp":"2025-03-01T10:00:00Z","message":{"id":"b","model":"m","usage":{"output_tokens":2}}})";
    EXPECT_EQ(by_bytes(GetParam(), text, text.size()), std::vector{row(kDay, "m", 0, 3, 0, 0, 2)})
        << "padding " << pad;
  }
}

TEST_P(UsageAccumulatorTest, ClearStartsAFreshFile) {
  UsageAccumulator acc(GetParam());
  acc.add_line("x");
  acc.add_line(line(Msg().id("a").out(9)));
  acc.clear();
  // Numbering restarts: this no-id line is line 0 again, and the old record is gone.
  acc.add_line(line(Msg().out(1)));
  // Matches the key the no-id line got after clear, so the two merge into one record: output 2
  // beats 1, leaving out=2 and calls=1.
  acc.add_line(line(Msg().id("line:0").out(2)));
  EXPECT_EQ(acc.rows(), std::vector{row(kDay, "m", 0, 2, 0, 0, 1)});
}

INSTANTIATE_TEST_SUITE_P(Parsers, UsageAccumulatorTest,
                         ::testing::Values(UsageJsonParser::kSimdjson, UsageJsonParser::kNlohmann),
                         [](const auto& info) {
                           return info.param == UsageJsonParser::kSimdjson ? "Simdjson"
                                                                           : "Nlohmann";
                         });

struct ZoneCase {
  const char* tz;
  // Each pair is a UTC timestamp and the local day it must fall on in tz.
  std::vector<std::pair<std::string, std::string>> instants;  // timestamp, local day
};

// Days follow the process's time zone, also across clock changes and half-hour offsets. The
// instants of a zone are fed in time order, as a transcript has them.
TEST(UsageAccumulator, DaysFollowTheLocalTimeZone) {
  // In POSIX TZ syntax "UTC-2" is two hours east of UTC, so 21:59:59Z is 23:59:59 on 03-01 and
  // 23:30Z is 01:30 on 03-02. In Kolkata (+05:30), 18:30Z is local midnight. In New York, 05:00Z
  // is midnight before the spring change and 04:00Z is midnight after it.
  const std::vector<ZoneCase> zones = {
      {"UTC-2", {{"2025-03-01T21:59:59Z", "2025-03-01"}, {"2025-03-01T23:30:00Z", "2025-03-02"}}},
      {"Asia/Kolkata",
       {{"2025-03-01T18:29:59Z", "2025-03-01"}, {"2025-03-01T18:30:00Z", "2025-03-02"}}},
      // Spring forward on 2025-03-09 (a 23-hour day), fall back on 2025-11-02 (25 hours).
      {"America/New_York",
       {{"2025-03-09T04:59:59Z", "2025-03-08"},
        {"2025-03-09T05:00:00Z", "2025-03-09"},
        {"2025-03-09T12:00:00Z", "2025-03-09"},
        {"2025-03-10T03:59:59Z", "2025-03-09"},
        {"2025-03-10T04:00:00Z", "2025-03-10"},
        {"2025-03-10T20:00:00Z", "2025-03-10"},
        {"2025-03-11T03:59:59Z", "2025-03-10"},
        {"2025-03-11T04:00:00Z", "2025-03-11"},
        {"2025-11-02T03:59:59Z", "2025-11-01"},
        {"2025-11-02T04:00:00Z", "2025-11-02"},
        {"2025-11-02T06:30:00Z", "2025-11-02"},
        {"2025-11-03T04:59:59Z", "2025-11-02"},
        {"2025-11-03T05:00:00Z", "2025-11-03"}}},
  };
  for (const auto& zone : zones) {
    ScopedTz tz(zone.tz);
    // Constructed without a parser argument, so this test uses the accumulator's default parser.
    UsageAccumulator acc;
    std::map<std::string, int64_t> expected_calls;
    for (size_t i = 0; i < zone.instants.size(); ++i) {
      const auto& [ts, day] = zone.instants[i];
      // A distinct id per instant keeps every line its own record; output 1 each makes a day's
      // output equal its call count.
      acc.add_line(line(Msg().id(std::to_string(i)).ts(ts).out(1)));
      ++expected_calls[day];
    }
    std::vector<UsageRow> expected;
    // std::map yields days in ascending order, matching the order rows() returns for a single
    // model.
    for (const auto& [day, calls] : expected_calls) {
      expected.push_back(row(day, "m", 0, calls, 0, 0, calls));
    }
    EXPECT_EQ(describe(acc.rows()), describe(expected)) << zone.tz;
  }
}

}  // namespace
}  // namespace cairn::intake
