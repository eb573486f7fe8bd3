#include "core/store/validation.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/util/text.h"

namespace cairn::store {

namespace {

// Unicode's word characters (Unicode regular expressions, UTS #18): Alphabetic, marks, decimal
// digits, connector punctuation and the two joiners. PCRE2's own \w in UCP mode is letters, all
// numbers and "_", which misjudges a combining accent or a superscript digit next to a key, so the
// boundaries are written as look-arounds over this class instead of \b.
#define CAIRN_WORD "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}]"
#define CAIRN_WORD_START "(?<!" CAIRN_WORD ")"
#define CAIRN_WORD_END "(?!" CAIRN_WORD ")"
#define CAIRN_SPACE "\\p{White_Space}"

struct RuleSource {
  const char* label;
  const char* pattern;
};

// Letter ranges are ASCII on purpose: vendors' keys are ASCII. The vendor prefixes are the ones
// each vendor documents for its keys and tokens.
constexpr RuleSource kRules[] = {
    {"private key", "-----BEGIN [A-Z ]*PRIVATE KEY-----"},
    {"AWS access key", CAIRN_WORD_START "(?:AKIA|ASIA)[A-Z0-9]{16}" CAIRN_WORD_END},
    {"Anthropic API key", CAIRN_WORD_START "sk-ant-[A-Za-z0-9_-]{20,}"},
    {"OpenAI-style API key", CAIRN_WORD_START "sk-(?:proj-)?[A-Za-z0-9_-]{20,}"},
    {"GitHub token",
     CAIRN_WORD_START "(?:gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,})"},
    {"Slack token", CAIRN_WORD_START "xox[baprs]-[A-Za-z0-9-]{10,}"},
    {"Google API key", CAIRN_WORD_START "AIza[A-Za-z0-9_-]{35}"},
    {"Stripe key", CAIRN_WORD_START "(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{16,}"},
    {"JWT", CAIRN_WORD_START "eyJ[A-Za-z0-9_-]{10,}\\.eyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}"},
    {"connection string with password",
     "[a-z][a-z0-9+.-]*://[^" CAIRN_SPACE ":/@]+:[^" CAIRN_SPACE "@/]{4,}@"},
    {"credential assignment",
     "(?i)" CAIRN_WORD_START
     "(?:password|passwd|pwd|secret|api[_-]?key|access[_-]?token|auth[_-]?token)" CAIRN_WORD_END
         CAIRN_SPACE "*[:=]" CAIRN_SPACE "*['\"]?[^" CAIRN_SPACE "'\"<>{}]{8,}"},
};

#undef CAIRN_WORD
#undef CAIRN_WORD_START
#undef CAIRN_WORD_END
#undef CAIRN_SPACE

Status check_length(std::string_view text, std::optional<std::string_view> previous, size_t max,
                    const char* message) {
  const size_t chars = util::count_chars(text);
  if (chars <= max) return {};
  if (previous && util::count_chars(*previous) >= chars) return {};
  return CoreError(fmt::format(fmt::runtime(message), max));
}

}  // namespace

struct SecretPatternTable::Rule {
  std::string_view label;
  pcre2_code* code = nullptr;
};

SecretPatternTable::SecretPatternTable() {
  rules_.reserve(std::size(kRules));
  for (const RuleSource& source : kRules) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // MATCH_INVALID_UTF lets a text with broken UTF-8 be scanned instead of failing the match.
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.pattern), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (!code) {
      // The patterns are constants of this file; a failure here is a programming error.
      PCRE2_UCHAR buffer[256];
      pcre2_get_error_message(error, buffer, sizeof buffer);
      std::fprintf(stderr, "secret rule \"%s\" does not compile at %zu: %s\n", source.label,
                   static_cast<size_t>(offset), reinterpret_cast<const char*>(buffer));
      std::abort();
    }
    // JIT is an optimisation only: where it is unavailable the interpreter runs the same pattern.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    rules_.push_back(Rule{source.label, code});
  }
}

SecretPatternTable::~SecretPatternTable() {
  for (Rule& rule : rules_) pcre2_code_free(rule.code);
}

std::vector<std::string_view> SecretPatternTable::matching_labels(std::string_view text) const {
  std::vector<std::string_view> labels;
  // The compiled patterns are shared read-only; match data is per call, so threads never share it.
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  if (!data) std::abort();
  for (const Rule& rule : rules_) {
    const int rc = pcre2_match(rule.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                               0, data, nullptr);
    // Any failure other than "no match" (a resource limit) counts as a match: a scan that could not
    // finish must not wave a credential through.
    if (rc != PCRE2_ERROR_NOMATCH) labels.push_back(rule.label);
  }
  pcre2_match_data_free(data);
  return labels;
}

const SecretPatternTable& build_secret_patterns() {
  static const SecretPatternTable table;
  return table;
}

Status validate_memory(std::string_view name, std::string_view description, std::string_view body,
                       const std::optional<MemoryTexts>& previous) {
  if (util::trim(name).empty()) return CoreError("name is required");
  CAIRN_CHECK(check_length(name, previous ? std::optional(previous->name) : std::nullopt,
                           kMaxNameChars, "name is too long (max {} characters)"));
  CAIRN_CHECK(check_length(
      description, previous ? std::optional(previous->description) : std::nullopt,
      kMaxDescriptionChars, "description is too long (max {} characters): keep it to one line"));
  CAIRN_CHECK(
      check_length(body, previous ? std::optional(previous->body) : std::nullopt, kMaxBodyChars,
                   "body is too long (max {} characters): one memory should hold one fact"));

  std::string joined;
  joined.reserve(name.size() + description.size() + body.size() + 2);
  joined.append(name).append("\n").append(description).append("\n").append(body);
  const std::vector<std::string_view> labels = build_secret_patterns().matching_labels(joined);
  if (!labels.empty()) {
    return CoreError(fmt::format(fmt::runtime(SECRET_SCAN_REFUSAL), fmt::join(labels, ", ")));
  }
  return {};
}

}  // namespace cairn::store
