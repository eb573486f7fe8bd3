// The credential store on the desktop keyring, through libsecret (Secret Service over D-Bus).
//
// Each credential is one keyring item of the schema "Cairnstone Cloud" with the attributes target
// and user, labelled with its target, in the default (login) collection, so it persists for this
// user on this machine and is stored encrypted by the keyring. Failures carry the GError's code, or
// -1 when libsecret failed without one.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "core/store/secret_store.h"
#include "core/util/text.h"

namespace cairn::store {
namespace {

const SecretSchema* cairn_schema() {
  static const SecretSchema schema = {
      "Cairnstone Cloud",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,  // reserved
  };
  return &schema;
}

// Takes ownership of a GError and gives its code.
int take_code(GError* error) {
  int code = error->code;
  g_error_free(error);
  return code;
}

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

class LibsecretStore final : public CredentialStore {
 public:
  CredentialRead read(std::string_view target) override {
    // D-Bus strings must be UTF-8; such a target cannot name an item.
    if (!util::is_valid_utf8(target)) return {CredentialStatus::kFailed, {}, -1};
    const std::string t(target);
    GError* error = nullptr;
    ValuePtr value(secret_password_lookup_binary_sync(cairn_schema(), nullptr, &error, "target",
                                                      t.c_str(), nullptr));
    if (error) return {CredentialStatus::kFailed, {}, take_code(error)};
    if (!value) return {CredentialStatus::kNotFound, {}, 0};
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return {CredentialStatus::kOk, std::string(data ? data : "", data ? length : 0), 0};
  }

  CredentialResult write(std::string_view target, std::string_view user,
                         std::string_view bytes) override {
    if (!util::is_valid_utf8(target) || !util::is_valid_utf8(user)) {
      return {CredentialStatus::kFailed, -1};
    }
    const std::string t(target), u(user);
    ValuePtr value(secret_value_new(bytes.empty() ? "" : bytes.data(),
                                    static_cast<gssize>(bytes.size()), "text/plain"));
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(
        cairn_schema(), SECRET_COLLECTION_DEFAULT, t.c_str(), value.get(), nullptr, &error,
        "target", t.c_str(), "user", u.c_str(), nullptr);
    if (error) return {CredentialStatus::kFailed, take_code(error)};
    if (!stored) return {CredentialStatus::kFailed, -1};
    return {};
  }

  CredentialResult remove(std::string_view target) override {
    if (!util::is_valid_utf8(target)) return {CredentialStatus::kFailed, -1};
    const std::string t(target);
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(cairn_schema(), nullptr, &error, "target", t.c_str(), nullptr);
    if (error) return {CredentialStatus::kFailed, take_code(error)};
    if (!removed) return {CredentialStatus::kNotFound, 0};
    return {};
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  static LibsecretStore store;
  return store;
}

}  // namespace cairn::store
