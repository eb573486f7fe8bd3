#include "core/store/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace cairn::store {
namespace {

std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The refusal as the window shows it, written out here so a typo in the constant is caught.
std::string refusal(std::string_view labels) {
  return "Refused: the text looks like it contains a secret (" + std::string(labels) +
         "). Never store credentials; store where to find them instead (e.g. \"API key is in "
         "1Password, item X\").";
}

// "" when the texts pass, else the error's full text.
std::string outcome(const std::string& name, const std::string& description,
                    const std::string& body, const std::optional<MemoryTexts>& previous) {
  Status status = validate_memory(name, description, body, previous);
  return status.ok() ? "" : status.error().text();
}

const std::string kNameTooLong = "name is too long (max 120 characters)";
const std::string kDescriptionTooLong =
    "description is too long (max 400 characters): keep it to one line";
const std::string kBodyTooLong =
    "body is too long (max 8000 characters): one memory should hold one fact";

TEST(ValidateMemory, AppliesTheChecksInOrderWithExactMessages) {
  const std::string euro = "\u20ac";  // three bytes in UTF-8
  // MemoryTexts holds views: the stored texts must outlive the table.
  const std::string body9000 = repeat("b", 9000);
  const std::string name130 = repeat("x", 130);
  const std::string description500 = repeat("x", 500);
  struct Case {
    const char* name;
    std::string title, description, body;
    std::optional<MemoryTexts> previous;
    std::string expected;
  };
  const Case cases[] = {
      {"plain memory passes", "Build", "How to build", "Run make.", {}, ""},
      {"blank name", " \t \u3000", "d", "b", {}, "name is required"},
      {"empty name", "", "d", "b", {}, "name is required"},
      {"120 characters pass", repeat("a", 120), "", "", {}, ""},
      {"121 characters fail", repeat("a", 121), "", "", {}, kNameTooLong},
      {"120 three-byte characters pass", repeat(euro, 120), "", "", {}, ""},
      {"121 three-byte characters fail", repeat(euro, 121), "", "", {}, kNameTooLong},
      {"surrounding spaces count", " " + repeat("a", 119) + " ", "", "", {}, kNameTooLong},
      {"name and description too long report the name",
       repeat("a", 121),
       repeat("d", 401),
       "",
       {},
       kNameTooLong},
      {"400-character description passes", "n", repeat("d", 400), "", {}, ""},
      {"401-character description fails", "n", repeat("d", 401), "", {}, kDescriptionTooLong},
      {"8000-character body passes", "n", "", repeat("b", 8000), {}, ""},
      {"8001-character body fails on create", "n", "", repeat("b", 8001), {}, kBodyTooLong},
      {"stored 9000 body: 9000 passes", "n", "", body9000, MemoryTexts{"n", "", body9000}, ""},
      {"stored 9000 body: 8999 passes", "n", "", repeat("b", 8999), MemoryTexts{"n", "", body9000},
       ""},
      {"stored 9000 body: 9001 fails", "n", "", repeat("b", 9001), MemoryTexts{"n", "", body9000},
       kBodyTooLong},
      {"shorter stored body gives no allowance", "n", "", repeat("b", 8001),
       MemoryTexts{"n", "", "short"}, kBodyTooLong},
      {"stored long name allows an equal one", repeat("a", 130), "", "",
       MemoryTexts{name130, "", ""}, ""},
      {"stored long description allows a shorter one", "n", repeat("d", 450), "",
       MemoryTexts{"n", description500, ""}, ""},
      {"lengths are checked before the scan",
       repeat("a", 121),
       "",
       "AKIAIOSFODNN7EXAMPLE",
       {},
       kNameTooLong},
      {"scan crosses the line feed after the name",
       "db password",
       ": hunter2hunter2",
       "",
       {},
       refusal("credential assignment")},
      {"where to find a key passes", "Deploy key", "API key is in 1Password, item X", "", {}, ""},
      {"an Anthropic key names two rules",
       "Key",
       "",
       "sk-ant-api03-abcdefghijklmnopqrstuvwxyz",
       {},
       refusal("Anthropic API key, OpenAI-style API key")},
      {"a rule matching twice is named once",
       "Keys",
       "AKIAIOSFODNN7EXAMPLE",
       "ASIAIOSFODNN7EXAMPLE",
       {},
       refusal("AWS access key")},
      {"labels follow scan order, not text order",
       "Tokens",
       "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N",
       "AKIAIOSFODNN7EXAMPLE",
       {},
       refusal("AWS access key, JWT")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.title, c.description, c.body, c.previous), c.expected) << c.name;
  }
}

// One text that each rule must find and one near miss it must leave alone. Every sample is scanned
// on its own, so a positive sample names exactly its own rule.
TEST(SecretPatterns, EachRuleFindsItsShapeAndSkipsANearMiss) {
  struct Case {
    const char* label;
    std::string match;
    std::string near_miss;
  };
  const Case cases[] = {
      {"private key", "-----BEGIN RSA PRIVATE KEY-----\nMIIE", "-----BEGIN PUBLIC KEY-----"},
      {"private key", "-----BEGIN PRIVATE KEY-----", "-----BEGIN rsa PRIVATE KEY-----"},
      {"AWS access key", "id=AKIAIOSFODNN7EXAMPLE;", "AKIAIOSFODNN7EXAMPLEX"},
      {"AWS access key", "ASIAIOSFODNN7EXAMPLE", "AKIAIOSFODNN7exampl"},
      // é is a word character, so there is no word boundary before the key.
      {"AWS access key", "\u00e0 AKIAIOSFODNN7EXAMPLE", "\u00e9AKIAIOSFODNN7EXAMPLE"},
      // A combining accent is a word character too; a non-Unicode \b would call this a boundary.
      {"AWS access key", "e.AKIAIOSFODNN7EXAMPLE", "e\u0301AKIAIOSFODNN7EXAMPLE"},
      {"OpenAI-style API key", "sk-proj-abcdefghijklmnopqrstuvwx", "task-abcdefghijklmnopqrstuvwx"},
      {"OpenAI-style API key", "sk-abcdefghijklmnopqrst", "sk-abcdefghijklmnopqrs"},
      {"GitHub token", "ghp_" + repeat("A1", 18), "ghx_" + repeat("A1", 18)},
      {"GitHub token", "github_pat_" + repeat("a_", 15), "ghp_" + repeat("a", 29)},
      {"Slack token", "xoxb-1234567890-abcdef", "xoxz-1234567890-abcdef"},
      {"Slack token", "xoxp-123456789a", "xoxp-12345678"},
      {"Google API key", "AIza" + repeat("x", 35), "AIza" + repeat("x", 34)},
      {"Stripe key", "sk_live_" + repeat("a", 16), "pk_live_" + repeat("a", 16)},
      {"Stripe key", "rk_test_" + repeat("9", 20), "sk_prod_" + repeat("a", 16)},
      {"JWT", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N",
       "eyJhbGciOiJIUzI1NiJ9.abJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N"},
      {"connection string with password", "postgres://admin:hunter22@db.example.com/app",
       "postgres://admin@db.example.com/app"},
      {"connection string with password", "redis+tls://u:pass@cache",
       "https://u:abc@cache and https://example.com/a:b@c"},
      {"credential assignment", "password = hunter2hunter2", "password: short"},
      {"credential assignment", "API_KEY: 'abcdefgh12'", "passwords: abcdefghijk"},
      {"credential assignment", "Auth-Token=\"0123456789\"", "token: 0123456789abcdef"},
      {"credential assignment", "secret:\u00a0abcdefghij", "secret = <your-secret-here>"},
  };
  const SecretPatternTable& table = build_secret_patterns();
  for (const Case& c : cases) {
    EXPECT_EQ(table.matching_labels(c.match), std::vector<std::string_view>{c.label}) << c.match;
    EXPECT_EQ(table.matching_labels(c.near_miss), std::vector<std::string_view>{}) << c.near_miss;
  }
}

TEST(SecretPatterns, TheRefusalNeverRepeatsTheSecret) {
  const std::string key = "ghp_" + repeat("Z9", 18);
  Status status = validate_memory("Token", "", key);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), refusal("GitHub token"));
  EXPECT_EQ(status.error().text().find(key), std::string::npos);
}

TEST(SecretPatterns, BrokenUtf8IsScannedNotRefused) {
  const SecretPatternTable& table = build_secret_patterns();
  EXPECT_EQ(table.matching_labels("\xFF\xFE plain words"), std::vector<std::string_view>{});
  EXPECT_EQ(table.matching_labels("\xFF AKIAIOSFODNN7EXAMPLE"),
            std::vector<std::string_view>{"AWS access key"});
}

TEST(SecretPatterns, ThreadsShareTheTableSafely) {
  // Several threads validating at once, the first call included, must all get the same answers.
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      for (int k = 0; k < 50; ++k) {
        Status status =
            validate_memory("Key", "AKIAIOSFODNN7EXAMPLE", "sk_live_" + repeat("a", 16));
        results[i] = status.ok() ? "" : status.error().text();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, refusal("AWS access key, Stripe key"));
}

}  // namespace
}  // namespace cairn::store
