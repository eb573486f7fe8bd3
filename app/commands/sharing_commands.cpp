// Sharing chosen ideas or a whole chat's accepted ideas into projects, and taking shares back.

#include <fmt/format.h>

#include "app/commands/edit_commands.h"
#include "core/store/share_edits.h"
#include "core/store/sharing.h"

namespace cairn::commands {
namespace {

using store::DbConnection;
using store::Share;

// A Share given as {memory_id, project_id} (other keys ignored, a key twice refused) or as the
// pair [memory_id, project_id]. The error is the reader's explanation.
Result<Share> read_share(const ArgValue& value) {
  // Reads the raw JSON of one list element.
  const nlohmann::json& v = value.json();
  Share share;
  if (v.is_array()) {
    // A pair must have exactly two elements; 1 and 3 are both refused with the length.
    if (v.size() != 2) {
      return CoreError(
          fmt::format("invalid length {}, expected struct Share with 2 elements", v.size()));
    }
    // Errors from a pair carry no field name, e.g. "invalid type: integer `2`, expected a string".
    CAIRN_TRY(share.memory_id, read::text(v[0]));
    CAIRN_TRY(share.project_id, read::integer(v[1]));
    return share;
  }
  if (!v.is_object()) return read::invalid_type(v, "struct Share");
  if (auto key = value.duplicate_key()) {
    return CoreError(fmt::format("duplicate field `{}` in Share", *key));
  }
  auto memory_id = v.find("memory_id");
  // Both keys are checked for presence before either value is read, so a missing key is reported
  // ahead of a bad value.
  if (memory_id == v.end()) return CoreError("missing field `memory_id`");
  auto project_id = v.find("project_id");
  if (project_id == v.end()) return CoreError("missing field `project_id`");
  CAIRN_TRY(share.memory_id, read::text(*memory_id).context("field `memory_id`"));
  // project_id must be a JSON integer; the string "2" is refused.
  CAIRN_TRY(share.project_id, read::integer(*project_id).context("field `project_id`"));
  return share;
}

void write_shares(JsonWriter& w, const std::vector<Share>& shares) {
  // One {memory_id, project_id} object per share, in the order given.
  w.begin_array();
  for (const Share& s : shares) {
    w.begin_object().field("memory_id", s.memory_id).field("project_id", s.project_id).end_object();
  }
  w.end_array();
}

Result<std::string> share_ideas(AppState& state, const Args& args) {
  // Both lists are read before answer_from_cairn runs, so a bad argument stops the call before the
  // store is reached.
  CAIRN_TRY(std::vector<std::string> ids, args.text_list("ids"));
  CAIRN_TRY(std::vector<int64_t> targets, args.integer_list("targets"));
  // Answers with the shares that share_memories_into returns; the tests show these are only the
  // newly made shares.
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::share_memories_into(db, ids, targets); },
      write_shares);
}

Result<std::string> share_chat(AppState& state, const Args& args) {
  CAIRN_TRY(std::string id, args.text("id"));
  CAIRN_TRY(std::vector<int64_t> targets, args.integer_list("targets"));
  // Shares the chat's ideas into every target; the ideas chosen and the refusal text come from
  // share_chat_ideas.
  return answer_from_cairn(
      state, [&](DbConnection& db) { return store::share_chat_ideas(db, id, targets); },
      write_shares);
}

Result<std::string> unshare(AppState& state, const Args& args) {
  // Every element must read as a Share before any is taken back; one bad element refuses the whole
  // list.
  CAIRN_TRY(std::vector<Share> shares, args.record_list("shares", read_share));
  // answer_null makes a successful call answer "null".
  return answer_null(state, [&](DbConnection& db) { return store::unshare(db, shares); });
}

}  // namespace

void add_sharing_edit_commands(CommandTable& table) {
  // All three commands run with Where::kCairn.
  table.add("share_ideas", Where::kCairn, share_ideas);
  table.add("share_chat", Where::kCairn, share_chat);
  table.add("unshare", Where::kCairn, unshare);
}

}  // namespace cairn::commands
