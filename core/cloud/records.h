// The records the cloud service answers the sync endpoints with, read strictly, and the Report of
// one sync run with its stored text.
//
// Readers follow one rule: a missing required key is "missing field `x`", a key given twice
// "duplicate field `x`", a value of the wrong type an error naming the record ("struct
// RemoteItem"); other keys are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/strict_json.h"
#include "core/util/error.h"

namespace cairn::cloud {

struct RemoteItem {
  std::string id;
  int64_t rev = 0;
  int64_t ts = 0;
  std::string device;  // "" when absent
  bool deleted = false;
  std::string payload;  // "" when absent
};

struct PullPage {
  std::vector<RemoteItem> items;
  bool more = false;
};

struct Accepted {
  std::string id;
  int64_t rev = 0;
};

struct PushResult {
  std::vector<Accepted> accepted;
  std::vector<RemoteItem> rejected;
};

struct Report {
  uint64_t pulled = 0;
  uint64_t pushed = 0;
  uint64_t conflicts = 0;
  uint64_t kept_local = 0;
  uint64_t errors = 0;
  std::optional<std::string> last_problem;
  std::string at;
};

Result<RemoteItem> read_remote_item(const Json& value);
Result<std::vector<RemoteItem>> parse_remote_items(const Json& array);
Result<std::vector<Accepted>> parse_accepted_items(const Json& array);
Result<PullPage> read_pull_page(const Json& value);
// The page of an answer's text: what read_pull_page of parse_strict's value gives, that value or
// error for every text.
Result<PullPage> read_pull_page_text(std::string_view text);
Result<PushResult> read_push_result(const Json& value);

// Compact JSON in field order, last_problem left out when there is none.
Result<std::string> report_to_text(const Report& report);

}  // namespace cairn::cloud
