#include "core/store/secrets.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "core/store/secret_store.h"
#include "core/store/settings.h"
#include "core/util/text.h"

namespace cairn::store {
namespace {

// Exactly "db", case and white space included; anything else (or a value that is not UTF-8) means
// the credential store.
bool secrets_in_database() {
  const char* choice = std::getenv("CAIRNSTONE_SECRETS");
  return choice && std::strcmp(choice, "db") == 0;
}

std::string target_name(const DbConnection& conn, std::string_view key) {
  return fmt::format("Cairnstone Cloud:{}", secret_account(conn, key));
}

// The error for bytes that are not UTF-8, naming where the first bad sequence starts.
CoreError decoding_error(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t start = pos;
    char32_t c = util::next_char(bytes, pos);
    if (c == util::kReplacementChar && bytes.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return CoreError(fmt::format("invalid utf-8 sequence from index {}", start));
    }
  }
  return CoreError("invalid utf-8");
}

}  // namespace

std::string secret_account(const DbConnection& conn, std::string_view key) {
  return fmt::format("{}@{}", key, util::to_valid_utf8(data_dir_of(conn).string()));
}

Result<std::optional<std::string>> read_secret(DbConnection& conn, std::string_view key) {
  if (secrets_in_database()) return get_setting(conn, key);

  CredentialRead found = current_credential_store().read(target_name(conn, key));
  switch (found.status) {
    case CredentialStatus::kOk:
      if (!util::is_valid_utf8(found.bytes)) return decoding_error(found.bytes);
      return std::optional<std::string>(std::move(found.bytes));
    case CredentialStatus::kNotFound: {
      CAIRN_TRY(std::optional<std::string> stored, get_setting(conn, key));
      if (!stored) return std::optional<std::string>();
      // Written while the back end was "db" (or by an older program): from now on the credential is
      // the one copy.
      CAIRN_CHECK(write_secret(conn, key, *stored));
      return stored;
    }
    case CredentialStatus::kFailed:
      break;
  }
  return CoreError(fmt::format("credential manager: read failed ({})", found.code));
}

Status write_secret(DbConnection& conn, std::string_view key, std::string_view value) {
  if (secrets_in_database()) return set_setting(conn, key, value);

  CredentialResult written =
      current_credential_store().write(target_name(conn, key), secret_account(conn, key), value);
  if (written.status != CredentialStatus::kOk) {
    return CoreError(fmt::format("credential manager: write failed ({})", written.code));
  }
  return delete_setting(conn, key);
}

Status delete_secret(DbConnection& conn, std::string_view key) {
  CAIRN_CHECK(delete_setting(conn, key));
  if (secrets_in_database()) return {};

  CredentialResult removed = current_credential_store().remove(target_name(conn, key));
  if (removed.status == CredentialStatus::kFailed) {
    return CoreError(fmt::format("credential manager: delete failed ({})", removed.code));
  }
  return {};
}

}  // namespace cairn::store
