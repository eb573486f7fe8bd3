// Chats and their transcript files for command tests, written with plain SQL.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/store/sqlite.h"
#include "tests/support/temp_dir.h"

namespace cairn::testing {

struct ChatRow {
  std::string id;
  std::optional<int64_t> project_id;
  std::string started_at = "2026-01-01T00:00:00Z";
  std::optional<std::string> last_active_at;
  std::optional<std::string> title;
  std::optional<std::string> first_prompt;
  // Bytes of a transcript file to write for the chat; none leaves transcript_path NULL.
  std::optional<size_t> transcript_bytes;
  std::optional<std::string> hidden_at;
  int64_t catch_up_tries = 0;
  std::optional<std::string> catch_up_at;
  std::optional<std::string> ideas_asked_at;
};

// Writes the transcript file before the insert, so transcript_path holds a real file under dir at
// "transcripts/<id>.jsonl", filled with that many 'x' bytes; for example, id "c1" with 3 bytes
// gives a file holding "xxx". A count of 0 still writes an empty file and stores its path.
inline void insert_chat(sql::Connection& conn, const TempDir& dir, const ChatRow& c) {
  std::optional<std::string> transcript;
  if (c.transcript_bytes) {
    transcript =
        dir.write("transcripts/" + c.id + ".jsonl", std::string(*c.transcript_bytes, 'x')).string();
  }
  auto inserted = conn.execute(
      "INSERT INTO sessions (id, project_id, started_at, last_active_at, title, first_prompt, "
      "transcript_path, hidden_at, catch_up_tries, catch_up_at, ideas_asked_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      c.id, c.project_id, c.started_at, c.last_active_at, c.title, c.first_prompt, transcript,
      c.hidden_at, c.catch_up_tries, c.catch_up_at, c.ideas_asked_at);
  // ASSERT_TRUE only returns from this void helper, so the calling test keeps running after a
  // failed insert unless it checks for fatal failures itself.
  ASSERT_TRUE(inserted.ok()) << c.id << ": " << inserted.error().text();
}

// Adds one memory_shares row with a fixed created_at, so tests control only which memory is shared
// into which project.
inline void insert_share(sql::Connection& conn, const std::string& memory_id, int64_t project_id) {
  auto inserted = conn.execute(
      "INSERT INTO memory_shares (memory_id, project_id, created_at) VALUES (?1, ?2, ?3)",
      memory_id, project_id, "2026-01-01T00:00:00Z");
  ASSERT_TRUE(inserted.ok()) << memory_id << ": " << inserted.error().text();
}

}  // namespace cairn::testing
