/*
 * Tests the transcript summary rules, the two-pass file reader and the folder import of chats into
 * `sessions`. The accumulator tests feed lines through summarize, which splits text much as the
 * first pass does. The reader tests compare read_transcript with read_by_definition, a plain
 * line-by-line reference, over files shaped to catch the reader's bulk search. The import tests
 * use a fixture with a fresh database and two projects. They build folders with ClaudeTree and
 * TranscriptBuilder, then compare whole `sessions` rows read back in id order, with marks
 * recomputed from stat.
 */
#include "core/intake/transcripts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/intake/claude_files.h"
#include "core/store/db.h"
#include "core/util/clock.h"
#include "core/util/text.h"
#include "tests/support/claude_tree.h"
#include "tests/support/temp_dir.h"

namespace cairn::intake {
namespace {

namespace fs = std::filesystem;
using cairn::testing::AssistantUsage;
using cairn::testing::ClaudeTree;
using cairn::testing::TranscriptBuilder;
using Opt = std::optional<std::string>;

// Feeds the builder's text to a fresh accumulator one line at a time, each line without its line
// end, and stops as soon as add_line reports a sidechain.
std::optional<TranscriptSummary> summarize(const TranscriptBuilder& t) {
  TranscriptAccumulator acc;
  std::string text = t.text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // Drops the carriage return of a CRLF line end, so add_line gets only the line's content, as
    // the first pass gives it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Once the first parsed line has marked a sidechain, feeding more lines changes nothing, so
    // the loop ends here.
    if (!acc.add_line(line)) break;
    start = end + 1;
  }
  return acc.summary();
}

// Each case builds a transcript under the same session id and compares the accumulator's summary,
// or its absence, with the expected columns.
TEST(TranscriptAccumulator, ReadsStartTitlePromptAndCwdByTheirRules) {
  struct Case {
    std::string name;
    TranscriptBuilder transcript;
    std::optional<TranscriptSummary> expected;
  };
  auto t = [](auto build) {
    TranscriptBuilder b("6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b");
    build(b);
    return b;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"prompts that do not count come first; custom title outranks later AI title",
       t([](TranscriptBuilder& b) {
         // The first cwd, "/w", is kept. "not a time" is no valid timestamp, so the start comes
         // from the next line. The meta line's text never counts as a prompt.
         b.cwd("/w").at("not a time").meta("hook output");
         // An offset of +02:00 turns 10:00:00.5 into 08:00:00Z in the expected start, with the
         // fraction dropped. A prompt that starts with '<' is refused.
         b.at("2025-03-01T10:00:00.5+02:00").user("<command-name>/clear</command-name>");
         // A prompt starting with "Caveat:" is refused, and so is a blank one.
         b.user("Caveat: generated locally").user("   ");
         // The content is an array, so its first "text" item is used. Leading white space is
         // dropped and only the first line is kept, which gives "Fix it".
         b.user_items({{{"type", "image"}}, {{"type", "text"}, {"text", "\n  Fix it\nplease"}}});
         // Ranks decide here. "  Custom  " is trimmed and, at rank 3, replaces "S" at rank 1, and
         // the later rank 2 AI title cannot replace it. "Later prompt" comes after the first real
         // prompt and is ignored.
         b.summary("S").custom_title("  Custom  ").ai_title("AI").user("Later prompt");
       }),
       TranscriptSummary{"2025-03-01T08:00:00Z", "Custom", "Fix it", "/w"}});
  cases.push_back({"titles spelt with escapes count after everything else is known",
                   t([](TranscriptBuilder& b) {
                     // Start, cwd and prompt are all known after this line, so only lines holding
                     // a title marker are still looked at. The later line without a cwd leaves the
                     // first one in place.
                     b.cwd("/w").at("2025-03-01T10:00:00Z").user("Prompt").cwd(std::nullopt);
                     b.raw(R"({"type":"summ\u0061ry","summary":"Escaped"})");
                     // The word summary inside a user prompt does not make a title line.
                     b.raw(R"({"type":"user","message":{"content":"\"summary\" in a prompt"}})");
                     // The escaped ai-title, at rank 2, outranks the earlier summary, so "Dashed"
                     // wins.
                     b.raw(R"({"type":"ai\u002dtitle","aiTitle":"Dashed"})");
                   }),
                   TranscriptSummary{"2025-03-01T10:00:00Z", "Dashed", "Prompt", "/w"}});
  // The two AI titles share a rank, so the later one replaces the first. The summary ranks lower
  // and is passed over. A title alone, with no prompt, still makes a chat.
  cases.push_back({"equal ranks: the later title wins", t([](TranscriptBuilder& b) {
                     b.ai_title("First").ai_title("Second").summary("Lower rank");
                   }),
                   TranscriptSummary{std::nullopt, "Second", std::nullopt, std::nullopt}});
  // With no customTitle member, the "title" member gives the text.
  cases.push_back({"title member stands in for a missing customTitle", t([](TranscriptBuilder& b) {
                     b.json({{"type", "custom-title"}, {"title", "Fallback"}});
                   }),
                   TranscriptSummary{std::nullopt, "Fallback", std::nullopt, std::nullopt}});
  cases.push_back({"non-string or blank title members give nothing", t([](TranscriptBuilder& b) {
                     // The own member is present but is not a string. The expected summary shows
                     // that "title" is then not taken in its place.
                     b.json({{"type", "custom-title"}, {"customTitle", 5}, {"title", "no"}});
                     b.json({{"type", "summary"}, {"summary", "   "}});
                     // A type outside the three title kinds gives no title, even with a "title"
                     // member.
                     b.json({{"type", "other-title"}, {"title", "no"}});
                     b.user("Prompt");
                   }),
                   TranscriptSummary{std::nullopt, std::nullopt, "Prompt", std::nullopt}});
  cases.push_back(
      {"a text item whose text is not a string gives no prompt", t([](TranscriptBuilder& b) {
         // Only the first "text" item is looked at. Its text is a number, so this message gives no
         // prompt, and the second item's "x" is never used.
         b.user_items({{{"type", "text"}, {"text", 42}}, {{"type", "text"}, {"text", "x"}}});
         b.user("Real prompt");
       }),
       TranscriptSummary{std::nullopt, std::nullopt, "Real prompt", std::nullopt}});
  cases.push_back({"only refused prompts and no title: not a chat", t([](TranscriptBuilder& b) {
                     // There is a cwd but no accepted prompt and no title, so the summary is
                     // absent.
                     b.cwd("/w").user("<local-command-stdout>").user("Caveat: x").meta("Real?");
                   }),
                   std::nullopt});
  cases.push_back({"an empty cwd counts and is kept",
                   t([](TranscriptBuilder& b) { b.cwd("").user("One").cwd("/later").user("Two"); }),
                   TranscriptSummary{std::nullopt, std::nullopt, "One", ""}});
  cases.push_back({"sidechain on the first parsed line", t([](TranscriptBuilder& b) {
                     // "not json" is not parsed, so the sidechain line is the first parsed line.
                     // The whole transcript is then dropped, even though a title comes later.
                     b.raw("not json").sidechain().user("Task").sidechain(false).custom_title("T");
                   }),
                   std::nullopt});
  cases.push_back({"sidechain after the first parsed line is ignored",
                   t([](TranscriptBuilder& b) { b.json(7).sidechain().user("Task"); }),
                   TranscriptSummary{std::nullopt, std::nullopt, "Task", std::nullopt}});
  cases.push_back({"prompt and title clipped to 200 and 120 characters",
                   t([](TranscriptBuilder& b) {
                     // A prompt of 250 characters becomes 199 characters plus an ellipsis (three
                     // bytes in UTF-8), 200 characters in all. A title of 150 becomes 119 plus the
                     // ellipsis, 120 in all.
                     b.user(std::string(250, 'p')).summary(std::string(150, 't'));
                   }),
                   TranscriptSummary{std::nullopt, std::string(119, 't') + "\xE2\x80\xA6",
                                     std::string(199, 'p') + "\xE2\x80\xA6", std::nullopt}});
  for (const Case& c : cases) EXPECT_EQ(summarize(c.transcript), c.expected) << c.name;
}

// Tail lines only feed titles. A user line there gives no prompt, and a summary at rank 1 cannot
// replace the custom title at rank 3.
TEST(TranscriptAccumulator, TailLinesGiveTitlesOnly) {
  TranscriptAccumulator acc;
  acc.add_line(R"({"type":"user","message":{"content":"Prompt"}})");
  acc.add_tail_line(R"({"type":"custom-title","customTitle":"From the tail"})");
  acc.add_tail_line(R"({"type":"user","message":{"content":"Not a prompt"}})");
  acc.add_tail_line(R"({"type":"summary","summary":"lower rank"})");
  // The tail is searched for the markers as written: an escaped type is never parsed there.
  acc.add_tail_line(R"({"type":"custom\u002dtitle","customTitle":"Escaped"})");
  // The prompt comes from the first-pass line. The title is the unescaped custom title, because
  // the tail never parses the escaped line.
  EXPECT_EQ(acc.summary(),
            (TranscriptSummary{std::nullopt, "From the tail", "Prompt", std::nullopt}));
}

TEST(TranscriptAccumulator, TailTitlesAreFoundAtEveryOffsetOfTheLine) {
  // The markers are searched sixteen bytes at a time with a byte-wise end: a title line shifted
  // by white space puts its marker at every place of a block and of that end.
  struct Case {
    const char* name;
    const char* after_padding;
    TranscriptSummary expected;
  };
  const Case cases[] = {
      {"custom title",
       R"("type":"custom-title","customTitle":"T"})",
       {std::nullopt, "T", std::nullopt, std::nullopt}},
      {"summary",
       R"("type":"summary","summary":"S"})",
       {std::nullopt, "S", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    // Forty paddings move the marker across more than two 16-byte blocks, so it falls at every
    // offset of a block and of the byte-wise end.
    for (size_t pad = 0; pad < 40; ++pad) {
      TranscriptAccumulator acc;
      acc.add_tail_line("{" + std::string(pad, ' ') + c.after_padding);
      EXPECT_EQ(acc.summary(), std::optional<TranscriptSummary>(c.expected))
          << c.name << ", padding " << pad;
    }
  }
}

// The refused cases are one hex digit short, a non-hex 'g', an underscore for a dash, braces
// around the 32-digit form, parentheses, an upper-case urn prefix, and the empty string.
TEST(TranscriptIds, AcceptsTheFourUuidForms) {
  struct Case {
    const char* text;
    bool uuid;
  };
  const Case cases[] = {
      {"6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b", true},
      {"6F1D2C3B-4A5E-4F60-8A7B-9C0D1E2F3A4B", true},
      {"6f1d2c3b4a5e4f608a7b9c0d1e2f3a4b", true},
      {"{6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b}", true},
      {"urn:uuid:6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b", true},
      {"notes", false},
      {"6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4", false},
      {"6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4g", false},
      {"6f1d2c3b_4a5e-4f60-8a7b-9c0d1e2f3a4b", false},
      {"{6f1d2c3b4a5e4f608a7b9c0d1e2f3a4b}", false},
      {"(6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b)", false},
      {"URN:UUID:6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_uuid_text(c.text), c.uuid) << c.text;
}

// Times before the epoch are written as 0. The largest size and time take 20 and 19 digits, which
// fit the 48-byte buffer of TranscriptMark.
TEST(TranscriptMarks, AreSizeColonSecondsWithTimesBeforeTheEpochAsZero) {
  struct Case {
    uint64_t size;
    int64_t mtime;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "0:0"},
      {123, 1741000000, "123:1741000000"},
      {7, -5, "7:0"},
      {std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::max(),
       "18446744073709551615:9223372036854775807"},
      {1, std::numeric_limits<int64_t>::min(), "1:0"},
  };
  for (const Case& c : cases) {
    // The buffer form and the string form must give the same text for every case.
    EXPECT_EQ(TranscriptMark(c.size, c.mtime).text(), c.expected) << c.expected;
    EXPECT_EQ(transcript_mark(c.size, c.mtime), c.expected) << c.expected;
  }
}

TEST(ReadTranscript, LargeFilesAreTitledFromTheirTailOnly) {
  testing::TempDir tmp;
  // Over 512 KiB: the title beyond line 400 lies in the last 512 KiB.
  TranscriptBuilder big("00000000-0000-4000-8000-000000000001");
  big.user("Big prompt").pad_to(600 * 1024).custom_title("Tail title");
  ASSERT_GT(big.line_count(), 401u);
  fs::path big_path = tmp.write("big.jsonl", big.text());
  EXPECT_EQ(read_transcript(big_path),
            (TranscriptSummary{std::nullopt, "Tail title", "Big prompt", std::nullopt}));

  // Under 512 KiB: a title at line 401 is never seen.
  TranscriptBuilder mid("00000000-0000-4000-8000-000000000002");
  mid.user("Mid prompt");
  while (mid.line_count() < 400) mid.assistant("filler");
  mid.pad_to(400 * 1024).custom_title("Unseen");
  // At 524288 bytes or less there is no tail pass, so "Unseen" is never read.
  ASSERT_LE(mid.size(), 524288u);
  fs::path mid_path = tmp.write("mid.jsonl", mid.text());
  EXPECT_EQ(read_transcript(mid_path),
            (TranscriptSummary{std::nullopt, std::nullopt, "Mid prompt", std::nullopt}));
}

TEST(ReadTranscript, InvalidUtf8EndsTheFirstPassKeepingWhatWasFound) {
  testing::TempDir tmp;
  TranscriptBuilder t("00000000-0000-4000-8000-000000000003");
  // The \xE9 byte is not valid UTF-8, so that line ends the first pass. "Before" is kept, and
  // neither the broken summary nor "After" is seen. The file is small, so no tail pass runs.
  t.crlf()
      .user("Before")
      .raw("{\"type\":\"summary\",\"summary\":\"caf\xE9\"}")
      .custom_title("After");
  EXPECT_EQ(read_transcript(tmp.write("t.jsonl", t.text())),
            (TranscriptSummary{std::nullopt, std::nullopt, "Before", std::nullopt}));
}

// The reading by its definition: the first 400 lines one by one (a line that is not valid UTF-8
// ends them), then the lines of the last 512 KiB after its first.
std::optional<TranscriptSummary> read_by_definition(const std::string& text) {
  // The reference reading that read_transcript must match.
  TranscriptAccumulator acc;
  std::vector<std::string_view> lines = split_lines(text);
  for (size_t i = 0; i < lines.size() && i < 400; ++i) {
    if (!util::is_valid_utf8(lines[i])) break;
    // A sidechain ends the reading with no summary, even when the tail would hold titles.
    if (!acc.add_line(lines[i])) return std::nullopt;
  }
  // 524288 bytes is 512 KiB. Only a file strictly larger gets the tail pass.
  if (text.size() > 524288) {
    // Unlike the first pass, the tail is made valid UTF-8 instead of being cut short by a bad
    // byte, so titles after a bad byte still count.
    std::string tail = util::to_valid_utf8(std::string_view(text).substr(text.size() - 524288));
    std::vector<std::string_view> tail_lines = split_lines(tail);
    // Index 1 drops the tail's first line. That line may begin inside a line that was cut, and it
    // is dropped even when it happens to be whole.
    for (size_t i = 1; i < tail_lines.size(); ++i) acc.add_tail_line(tail_lines[i]);
  }
  return acc.summary();
}

TEST(ReadTranscript, ReadsWhatTheLineByLineDefinitionReads) {
  // The reader reads in large pieces and searches all the lines' bytes at once for title
  // markers; each case puts lines, line ends or titles where that could part from the definition.
  const std::string big_line(300 * 1024, 'x');  // longer than one read piece
  auto t = [](auto build) {
    TranscriptBuilder b("00000000-0000-4000-8000-000000000010");
    build(b);
    return b.text();
  };
  auto filler = [](TranscriptBuilder& b, size_t lines) {
    for (size_t i = 0; i < lines; ++i) b.assistant("filler");
  };
  struct Case {
    std::string name;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"titles of each rank after the prompt", t([&](TranscriptBuilder& b) {
                     b.user("P").summary("S1");
                     filler(b, 3);
                     b.ai_title("A").summary("S2").custom_title("C").ai_title("A2");
                   })});
  cases.push_back({"crlf lines", t([&](TranscriptBuilder& b) {
                     b.crlf().user("P").summary("S").custom_title("C");
                   })});
  // The file ends without a final line end, so the last line must still be read.
  cases.push_back(
      {"last line without its line end", t([&](TranscriptBuilder& b) { b.user("P"); }) +
                                             R"({"type":"custom-title","customTitle":"End"})"});
  cases.push_back({"last line ending in a carriage return only",
                   t([&](TranscriptBuilder& b) { b.user("P"); }) +
                       "{\"type\":\"custom-title\",\"customTitle\":\"CR\"}\r"});
  // Places the titles on either side of the first pass's 400-line limit, so only one of them can
  // be read.
  cases.push_back({"title at line 400 and at 401", t([&](TranscriptBuilder& b) {
                     b.user("P");
                     filler(b, 397);
                     b.ai_title("Line 400").custom_title("Line 401");
                   })});
  cases.push_back({"escaped type after the prompt", t([&](TranscriptBuilder& b) {
                     b.user("P").raw(R"({"type":"custom\u002dtitle","customTitle":"Esc"})");
                   })});
  // The marker words appear inside an ordinary assistant line. The reader must parse that line and
  // reject it, and then take the real summary.
  cases.push_back({"a marker in a line that is no title", t([&](TranscriptBuilder& b) {
                     b.user("P").assistant("the words \"summary\" and sub-title\" in text");
                     b.summary("Real");
                   })});
  cases.push_back({"a line longer than a read piece between titles", t([&](TranscriptBuilder& b) {
                     b.user("P").summary("Before").raw(big_line).summary("After");
                   })});
  cases.push_back({"prompt only after a long line", t([&](TranscriptBuilder& b) {
                     b.raw(big_line).assistant("a").user("Late prompt").summary("S");
                   })});
  cases.push_back({"invalid UTF-8 in the middle of the title lines", t([&](TranscriptBuilder& b) {
                     // The truncated sequence \xE2\x82 ends the first pass, so "S" counts and
                     // "Unseen" does not.
                     b.user("P").summary("S").raw("\xE2\x82 broken").custom_title("Unseen");
                   })});
  cases.push_back({"invalid UTF-8 on the first line",
                   t([&](TranscriptBuilder& b) { b.raw("\xFF").user("P"); })});
  cases.push_back({"empty lines", t([&](TranscriptBuilder& b) {
                     b.raw("").user("P").raw("").raw("").summary("S");
                   })});
  cases.push_back({"sidechain", t([&](TranscriptBuilder& b) { b.sidechain().user("P"); })});
  cases.push_back(
      {"large: titles in the tail's cut first line and after", t([&](TranscriptBuilder& b) {
         // crlf() switches the line ends partway through the tail, so both LF and CRLF lines occur
         // in it.
         b.user("P").pad_to(700 * 1024).summary("Tail S").crlf().ai_title("Tail A");
       })});
  cases.push_back({"large: tail ends without a line end",
                   t([&](TranscriptBuilder& b) { b.user("P").pad_to(600 * 1024); }) +
                       R"({"type":"custom-title","customTitle":"Last"})"});
  cases.push_back({"large: invalid UTF-8 in the tail", t([&](TranscriptBuilder& b) {
                     // The file is large enough for a tail pass, which repairs the bad byte, so
                     // "After bad" still counts there.
                     b.user("P").pad_to(600 * 1024).raw("\xC3 x").custom_title("After bad");
                   })});
  {
    // The tail starting exactly at a line: its first line is whole but still dropped.
    std::string text = t([&](TranscriptBuilder& b) { b.user("P").pad_to(600 * 1024); });
    std::string title = R"({"type":"custom-title","customTitle":"Cut"})";
    // rest is 524288 bytes: the title, its "\n", 524288 minus the title's length minus 11 'y'
    // bytes, a "\n", and 9 'z' bytes. The tail therefore starts exactly at the title's first byte,
    // and its line is dropped.
    std::string rest = title + "\n" + std::string(524288 - title.size() - 1 - 10, 'y') + "\n";
    rest += std::string(9, 'z');
    cases.push_back({"large: a title as the tail's first line", text + rest});
  }
  testing::TempDir tmp;
  for (const Case& c : cases) {
    // Each case overwrites the same file before reading it.
    fs::path path = tmp.write("t.jsonl", c.text);
    EXPECT_EQ(read_transcript(path), read_by_definition(c.text)) << c.name;
  }
}

TEST(ReadTranscript, RefusesWhatIsNotARegularFile) {
  testing::TempDir tmp;
  // A FIFO would block a plain open until a writer comes.
  fs::path fifo = tmp / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_transcript(fifo), std::nullopt);
  fs::create_directories(tmp / "dir.jsonl");
  EXPECT_EQ(read_transcript(tmp / "dir.jsonl"), std::nullopt);
  EXPECT_EQ(read_transcript(tmp / "missing.jsonl"), std::nullopt);
}

// ---- The folder import --------------------------------------------------------------------------

struct SessionRow {
  std::string id;
  std::optional<int64_t> project_id;
  std::string started_at;
  Opt title;
  Opt first_prompt;
  Opt cwd;
  Opt last_active_at;
  Opt transcript_path;
  Opt transcript_mark;

  bool operator==(const SessionRow&) const = default;
};

class SessionImport : public ::testing::Test {
 protected:
  // Each test gets a new database in its own temporary folder, plus two projects. Chats are
  // imported into the first project. The second is used for stored rows and for a second import.
  void SetUp() override {
    auto db = store::open_database(tmp_ / "db");
    ASSERT_TRUE(db.ok()) << db.error().text();
    conn_ = std::move(*db);
    project_ = add_project("/src/app");
    other_project_ = add_project("/src/other");
  }

  int64_t add_project(const std::string& root) {
    EXPECT_TRUE(
        conn_.execute("INSERT INTO projects (root, name, created_at) VALUES (?1, 'p', 'x')", root)
            .ok());
    // The new project's rowid is the project_id the imports are given.
    return conn_.last_insert_rowid();
  }

  // Uses the overload that takes no write units. An error fails the test and counts as 0 rows.
  uint64_t import(int64_t project, const fs::path& folder) {
    auto n = import_folder_sessions(conn_, project, folder);
    EXPECT_TRUE(n.ok()) << n.error().text();
    return n.ok() ? *n : 0;
  }

  std::vector<SessionRow> rows() {
    // Rows are read in id order, so the expected lists are sorted by id and do not depend on
    // import order.
    auto r = conn_.query_all(
        "SELECT id, project_id, started_at, title, first_prompt, cwd, last_active_at, "
        "transcript_path, transcript_mark FROM sessions ORDER BY id",
        [](const sql::Row& row) -> Result<SessionRow> {
          SessionRow s;
          CAIRN_TRY(s.id, row.get_text(0));
          CAIRN_TRY(s.project_id, row.get_opt_int(1));
          CAIRN_TRY(s.started_at, row.get_text(2));
          CAIRN_TRY(s.title, row.get_opt_text(3));
          CAIRN_TRY(s.first_prompt, row.get_opt_text(4));
          CAIRN_TRY(s.cwd, row.get_opt_text(5));
          CAIRN_TRY(s.last_active_at, row.get_opt_text(6));
          CAIRN_TRY(s.transcript_path, row.get_opt_text(7));
          CAIRN_TRY(s.transcript_mark, row.get_opt_text(8));
          return s;
        });
    EXPECT_TRUE(r.ok()) << r.error().text();
    return r.ok() ? *r : std::vector<SessionRow>{};
  }

  std::optional<SessionRow> row(const std::string& id) {
    for (SessionRow& r : rows()) {
      if (r.id == id) return r;
    }
    return std::nullopt;
  }

  // Rebuilds a file's mark from stat: its size in bytes and whole seconds of mtime, the form
  // transcript_mark gives for times from the epoch on.
  static std::string mark_of(const fs::path& path) {
    struct stat st;
    ::stat(path.c_str(), &st);
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec);
  }

  testing::TempDir tmp_;
  store::DbConnection conn_;
  int64_t project_ = 0;
  int64_t other_project_ = 0;
};

TEST_F(SessionImport, RecordsEveryChatOfTheSampleFolderOnce) {
  auto sample = testing::build_sample_tree(tmp_ / "claude");
  int64_t mtime = 1741000000;  // 2025-03-03T11:06:40Z
  // Every chat gets the same mtime, so last_active_at is known for each expected row.
  for (const auto& chat : sample.alpha_chats) ClaudeTree::set_mtime(chat.path, mtime);

  EXPECT_EQ(import(project_, sample.alpha), sample.alpha_chats.size());
  std::vector<SessionRow> expected;
  for (const auto& chat : sample.alpha_chats) {
    // A chat whose transcript has no start time is expected to take the file's time as started_at.
    expected.push_back({chat.id, project_, chat.started_at.value_or("2025-03-03T11:06:40Z"),
                        chat.title, chat.first_prompt, chat.cwd, "2025-03-03T11:06:40Z",
                        chat.path.string(), mark_of(chat.path)});
  }
  std::sort(expected.begin(), expected.end(),
            [](const SessionRow& a, const SessionRow& b) { return a.id < b.id; });
  EXPECT_EQ(rows(), expected);

  // Unchanged marks: nothing read, nothing written.
  EXPECT_EQ(import(project_, sample.alpha), 0u);
}

// A rewritten transcript updates its row. The project, first prompt and cwd stay as first
// recorded. The start moves only earlier, a new title replaces the old, and the activity follows
// the file's time.
TEST_F(SessionImport, AChangedFileUpdatesItsRowKeepingWhatWasFirstRecorded) {
  ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  const std::string id = "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b";
  TranscriptBuilder first(id);
  first.cwd("/src/app").at("2025-03-02T00:00:00Z").user("First prompt").ai_title("First title");
  fs::path path = tree.write_transcript(folder, first);
  ClaudeTree::set_mtime(path, 1741000000);
  ASSERT_EQ(import(project_, folder), 1u);

  // The file grows: an earlier start, another cwd and prompt, a new title, a later write.
  TranscriptBuilder second(id);
  second.cwd("/src/moved").at("2025-03-01T00:00:00Z").user("Other prompt").custom_title("New");
  tree.write_transcript(folder, second);
  ClaudeTree::set_mtime(path, 1741100000);
  // The second import runs under the other project, yet the row keeps project_. Time 1741100000
  // becomes the last_active_at 2025-03-04T14:53:20Z.
  EXPECT_EQ(import(other_project_, folder), 1u);
  EXPECT_EQ(row(id),
            (SessionRow{id, project_, "2025-03-01T00:00:00Z", "New", "First prompt", "/src/app",
                        "2025-03-04T14:53:20Z", path.string(), mark_of(path)}));

  // No title this time and a later start: the title stays and the start never moves later.
  TranscriptBuilder third(id);
  third.at("2025-03-05T00:00:00Z").user("Third prompt");
  tree.write_transcript(folder, third);
  ClaudeTree::set_mtime(path, 1741200000);
  EXPECT_EQ(import(project_, folder), 1u);
  auto r = row(id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "New");
  EXPECT_EQ(r->started_at, "2025-03-01T00:00:00Z");
  // Time 1741200000 gives 2025-03-05T18:40:00Z, while the start stays at 03-01 because 03-05 is
  // later.
  EXPECT_EQ(r->last_active_at, "2025-03-05T18:40:00Z");

  // A stored activity later than the file's time stays.
  ASSERT_TRUE(conn_.execute("UPDATE sessions SET last_active_at = '2030-01-01T00:00:00Z'").ok());
  // The new time changes the mark, so the file is read and its row written again. The stored
  // activity is later than this time and is kept.
  ClaudeTree::set_mtime(path, 1741300000);
  EXPECT_EQ(import(project_, folder), 1u);
  EXPECT_EQ(row(id)->last_active_at, "2030-01-01T00:00:00Z");
}

TEST_F(SessionImport, OnlyTopLevelUuidNamedTranscriptsCount) {
  ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  // Writes a transcript under the given file name. The builder's id differs from the name, and the
  // rows show that the stored id is the name's stem.
  auto chat = [&](const std::string& file_name, const std::string& id) {
    TranscriptBuilder t(id);
    t.at("2025-03-01T00:00:00Z").user("Prompt of " + file_name);
    tree.write_transcript(folder, t, file_name);
  };
  const std::string uuid = "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b";
  chat("{" + uuid + "}.jsonl", "a");
  chat("urn:uuid:" + uuid + ".jsonl", "b");
  chat("6f1d2c3b4a5e4f608a7b9c0d1e2f3a4b.jsonl", "c");
  chat("notes.jsonl", "d");
  // The upper-case extension, the ".bak" suffix, the empty stem, the subagent file in a subfolder
  // and the FIFO are all passed over, which leaves three rows.
  chat("11111111-2222-4333-8444-555555555555.JSONL", "e");
  chat("11111111-2222-4333-8444-555555555555.jsonl.bak", "f");
  chat(".jsonl", "g");
  TranscriptBuilder sub(uuid);
  sub.user("Subagent prompt");
  tree.write_subagent(folder, uuid, "x", sub);
  ASSERT_EQ(::mkfifo((folder / "22222222-2222-4333-8444-555555555555.jsonl").c_str(), 0600), 0);

  EXPECT_EQ(import(project_, folder), 3u);
  std::vector<std::string> ids;
  for (const SessionRow& r : rows()) ids.push_back(r.id);
  // Byte order of the ids: '6' before 'u' before '{'.
  EXPECT_EQ(ids, (std::vector<std::string>{"6f1d2c3b4a5e4f608a7b9c0d1e2f3a4b", "urn:uuid:" + uuid,
                                           "{" + uuid + "}"}));
}

TEST_F(SessionImport, AFileThatYieldsNothingIsReadAgainNextRun) {
  ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  const std::string id = "6f1d2c3b-4a5e-4f60-8a7b-9c0d1e2f3a4b";
  TranscriptBuilder refused(id);
  // A prompt starting with '<' is refused, so no chat comes out and no mark is stored.
  refused.user("<now a real prompt");
  fs::path path = tree.write_transcript(folder, refused);
  ClaudeTree::set_mtime(path, 1741000000);
  EXPECT_EQ(import(project_, folder), 0u);
  EXPECT_TRUE(rows().empty());

  // Same size, same time, so the same mark: only a mark that was never stored lets it through.
  TranscriptBuilder accepted(id);
  accepted.user("Xnow a real prompt");
  // Equal size and equal mtime give the same mark. The file is read again only because no row
  // holds that mark.
  ASSERT_EQ(accepted.size(), refused.size());
  tree.write_transcript(folder, accepted);
  ClaudeTree::set_mtime(path, 1741000000);
  EXPECT_EQ(import(project_, folder), 1u);
  EXPECT_EQ(rows().size(), 1u);
}

// The id of the n-th generated chat; ids sort as their numbers.
std::string nth_id(int n) { return fmt::format("{:08x}-2222-4333-8444-555555555555", n); }

TEST_F(SessionImport, ManyChatsOfAFolderAreRecordedAsEachOneAlone) {
  // A folder's chats are upserted several rows a statement: each row must come out as its own
  // statement would leave it, the new ones inserted and the stored ones updated by the conflict
  // rule, chat-less transcripts skipped, at every count around the statement sizes.
  const int counts[] = {1, 2, 3, 63, 64, 65, 130};
  // The counts straddle 64 and go past twice it.
  for (int count : counts) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(conn_.exec("DELETE FROM sessions").ok());
    ClaudeTree tree(tmp_ / fmt::format("claude{}", count));
    fs::path folder = tree.folder("/src/app");
    std::vector<SessionRow> expected;
    uint64_t chats = 0;
    for (int i = 0; i < count; ++i) {
      const std::string id = nth_id(i);
      TranscriptBuilder t(id);
      // Every third transcript has only a refused prompt and yields no chat.
      if (i % 3 == 2) {
        t.user("<not a real prompt");  // yields no chat
      } else {
        t.cwd(fmt::format("/src/app/{}", i))
            .at(fmt::format("2025-03-{:02}T00:00:00Z", 2 + i % 20))
            .user(fmt::format("Prompt {}", i));
        // Only even-numbered chats carry an AI title.
        if (i % 2 == 0) t.ai_title(fmt::format("Title {}", i));
      }
      fs::path path = tree.write_transcript(folder, t);
      ClaudeTree::set_mtime(path, 1741000000 + i);
      // The expected last_active_at is the file's mtime written as UTC text.
      const std::string active = format_utc(TimePoint(std::chrono::seconds(1741000000 + i)));
      // Every fifth id is stored beforehand with the other project. For example, at i = 4 the
      // stored row keeps its project, its earlier start, "Stored" and "/stored", while "Title 4"
      // replaces "Old".
      if (i % 5 == 4) {
        // Stored before: an earlier start, a prompt and a cwd of its own, another project.
        ASSERT_TRUE(conn_
                        .execute("INSERT INTO sessions (id, project_id, started_at, first_prompt, "
                                 "cwd, title) VALUES (?1, ?2, '2025-01-01T00:00:00Z', 'Stored', "
                                 "'/stored', 'Old')",
                                 id, other_project_)
                        .ok());
        // A stored row whose transcript yields no chat is left untouched, with no activity, path
        // or mark. That is the case at i = 14.
        if (i % 3 == 2) {
          expected.push_back({id, other_project_, "2025-01-01T00:00:00Z", "Old", "Stored",
                              "/stored", std::nullopt, std::nullopt, std::nullopt});
          continue;
        }
        Opt title = i % 2 == 0 ? Opt(fmt::format("Title {}", i)) : Opt("Old");
        expected.push_back({id, other_project_, "2025-01-01T00:00:00Z", title, "Stored", "/stored",
                            active, path.string(), mark_of(path)});
        // An update of a stored row counts as a row written.
        ++chats;
        continue;
      }
      if (i % 3 == 2) continue;
      Opt title = i % 2 == 0 ? Opt(fmt::format("Title {}", i)) : std::nullopt;
      expected.push_back({id, project_, fmt::format("2025-03-{:02}T00:00:00Z", 2 + i % 20), title,
                          fmt::format("Prompt {}", i), fmt::format("/src/app/{}", i), active,
                          path.string(), mark_of(path)});
      ++chats;
    }
    EXPECT_EQ(import(project_, folder), chats);
    EXPECT_EQ(rows(), expected);
    // Every mark is now stored, so a second run writes nothing.
    EXPECT_EQ(import(project_, folder), 0u);
  }
}

// The ids sort as their numbers, and the transcripts are written in that order. The trigger
// refuses id 40, so ids 0 to 39 stay recorded and the error text comes through unchanged.
TEST_F(SessionImport, ARefusedChatLeavesTheChatsBeforeItRecorded) {
  // Rows written several to a statement must still fail one by one: a refused chat keeps the
  // chats listed before it, as when each had its own statement, and the next run writes the rest.
  ClaudeTree tree(tmp_ / "claude");
  fs::path folder = tree.folder("/src/app");
  const int count = 70;
  for (int i = 0; i < count; ++i) {
    TranscriptBuilder t(nth_id(i));
    t.at("2025-03-01T00:00:00Z").user(fmt::format("Prompt {}", i));
    tree.write_transcript(folder, t);
  }
  // The temporary trigger exists only for this connection.
  ASSERT_TRUE(conn_
                  .exec(fmt::format("CREATE TEMP TRIGGER refuse BEFORE INSERT ON sessions WHEN "
                                    "new.id = '{}' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                                    nth_id(40)))
                  .ok());
  auto refused = import_folder_sessions(conn_, project_, folder);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "refused");
  std::vector<std::string> ids;
  for (const SessionRow& r : rows()) ids.push_back(r.id);
  std::vector<std::string> before;
  for (int i = 0; i < 40; ++i) before.push_back(nth_id(i));
  EXPECT_EQ(ids, before);

  ASSERT_TRUE(conn_.exec("DROP TRIGGER refuse").ok());
  // The 40 recorded files have unchanged marks and are skipped, so only the remaining 30 are
  // written.
  EXPECT_EQ(import(project_, folder), static_cast<uint64_t>(count - 40));
  EXPECT_EQ(rows().size(), static_cast<size_t>(count));
}

TEST_F(SessionImport, AnUnlistableFolderImportsNothing) {
  // A missing folder is not an error: it writes no rows and returns 0.
  EXPECT_EQ(import(project_, tmp_ / "missing"), 0u);
}

}  // namespace
}  // namespace cairn::intake
