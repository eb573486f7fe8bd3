/*
 * Turns the update manifest's JSON text into a Release for one platform. parse_manifest reads the
 * top-level version, the optional pub_date and notes, and then the entry for the given platform
 * key, which platform_key() supplies for the running build. Fields are read through text_member.
 * Every malformed case comes back as an error under one shared context, while a manifest with no
 * entry for the platform yields an empty result, not an error.
 */
#include "app/updates/manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/updates/minisign.h"

namespace cairn::updates {
namespace {

using nlohmann::json;

// A required field must be present and be a string. An optional one that is missing or null reads
// as an empty string, so {"notes": null} gives "" while {"notes": 3} is an error.
Result<std::string> text_member(const json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || (!required && it->is_null())) {
    if (required) return CoreError(fmt::format("missing field `{}`", key));
    return std::string();
  }
  if (!it->is_string()) return CoreError(fmt::format("field `{}` is not a string", key));
  return it->get<std::string>();
}

}  // namespace

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Result<std::optional<Release>> parse_manifest(std::string_view text, std::string_view platform) {
  // The text is parsed without exceptions: bad JSON comes back as a discarded value, which the
  // next check catches.
  json doc = json::parse(text, nullptr, false);
  auto fail = [](CoreError e) { return std::move(e).context("the update manifest is malformed"); };
  if (doc.is_discarded() || !doc.is_object()) return fail(CoreError("not a JSON object"));
  Release r;
  auto version = text_member(doc, "version", true);
  if (!version.ok()) return fail(std::move(version).error());
  r.version = std::move(*version);
  if (!parse_version(r.version)) {
    return fail(CoreError(fmt::format("`{}` is not a semantic version", r.version)));
  }
  auto pub_date = text_member(doc, "pub_date", false);
  auto notes = text_member(doc, "notes", false);
  if (!pub_date.ok()) return fail(std::move(pub_date).error());
  if (!notes.ok()) return fail(std::move(notes).error());
  r.pub_date = std::move(*pub_date);
  r.notes = std::move(*notes);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return fail(CoreError("field `platforms` is not an object"));
  }
  auto entry = platforms->find(std::string(platform));
  // No entry for this platform means the manifest is valid but offers no release here.
  if (entry == platforms->end()) return std::optional<Release>();
  if (!entry->is_object()) {
    return fail(CoreError(fmt::format("platform `{}` is not an object", platform)));
  }
  auto url = text_member(*entry, "url", true);
  auto signature = text_member(*entry, "signature", true);
  if (!url.ok()) return fail(std::move(url).error().context(std::string(platform)));
  if (!signature.ok()) return fail(std::move(signature).error().context(std::string(platform)));
  if (url->empty()) return fail(CoreError(fmt::format("platform `{}` has an empty url", platform)));
  // The signature field carries the signature as Base64; Release keeps the decoded bytes.
  std::optional<std::string> minisig = decode_base64(*signature);
  if (!minisig) {
    return fail(CoreError(fmt::format("the signature of `{}` is not valid Base64", platform)));
  }
  r.url = std::move(*url);
  r.signature = std::move(*minisig);
  return std::optional<Release>(std::move(r));
}

}  // namespace cairn::updates
