// Checks a memory's texts before the user's create or edit stores them: a name is required, each
// text has a length limit in characters, and the joined texts must not look like they hold a
// credential.
//
// validate_memory reads no database and writes nothing; its error messages are the exact texts the
// window shows, with no cause chain. The secret rules are compiled once per process, on the first
// validation (concurrent first callers wait for it), and are then only read, so any thread may
// validate at any time. The import, the write-back and the sync store texts without this check.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace cairn::store {

inline constexpr size_t kMaxNameChars = 120;
inline constexpr size_t kMaxDescriptionChars = 400;
inline constexpr size_t kMaxBodyChars = 8000;

// The refusal; {} holds the labels of every matching rule in scan order, joined with ", ".
inline constexpr const char* SECRET_SCAN_REFUSAL =
    "Refused: the text looks like it contains a secret ({}). Never store credentials; store where "
    "to find them instead (e.g. \"API key is in 1Password, item X\").";

// The eleven credential shapes, each with the label the refusal names, in scan order.
class SecretPatternTable {
 public:
  SecretPatternTable();
  ~SecretPatternTable();
  SecretPatternTable(const SecretPatternTable&) = delete;
  SecretPatternTable& operator=(const SecretPatternTable&) = delete;

  // The label of every rule that matches anywhere in the text, once each, in scan order. Never
  // returns what matched. Safe to call from several threads at once.
  std::vector<std::string_view> matching_labels(std::string_view text) const;

 private:
  struct Rule;
  std::vector<Rule> rules_;
};

// The process-wide table, built on first use.
const SecretPatternTable& build_secret_patterns();

// A memory's stored texts, when an existing memory is edited.
struct MemoryTexts {
  std::string_view name;
  std::string_view description;
  std::string_view body;
};

// Ok when the texts may be stored. A text over its limit still passes when `previous` holds a text
// of that field that is at least as long, so an over-long imported memory stays editable.
Status validate_memory(std::string_view name, std::string_view description, std::string_view body,
                       const std::optional<MemoryTexts>& previous = std::nullopt);

}  // namespace cairn::store
