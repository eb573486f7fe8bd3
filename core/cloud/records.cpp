#include "core/cloud/records.h"

#include "core/util/json_writer.h"

namespace cairn::cloud {
namespace {

Result<const Json*> array_of(const Json& value, std::string_view record) {
  if (value.is_array()) return &value;
  return CoreError("invalid type: " + json_type_name(value) + ", expected a sequence of " +
                   std::string(record));
}

}  // namespace

Result<RemoteItem> read_remote_item(const Json& value) {
  RecordReader r(value, "struct RemoteItem");
  RemoteItem item;
  CAIRN_TRY(item.id, r.text("id"));
  CAIRN_TRY(item.rev, r.i64("rev"));
  CAIRN_TRY(item.ts, r.i64("ts"));
  CAIRN_TRY(auto device, r.opt_text("device"));
  item.device = device.value_or("");
  CAIRN_TRY(item.deleted, r.boolean("deleted"));
  CAIRN_TRY(auto payload, r.opt_text("payload"));
  item.payload = payload.value_or("");
  return item;
}

Result<std::vector<RemoteItem>> parse_remote_items(const Json& array) {
  CAIRN_TRY(const Json* list, array_of(array, "struct RemoteItem"));
  std::vector<RemoteItem> out;
  out.reserve(list->size());
  for (const Json& value : *list) {
    CAIRN_TRY(RemoteItem item, read_remote_item(value));
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<Accepted>> parse_accepted_items(const Json& array) {
  CAIRN_TRY(const Json* list, array_of(array, "struct Accepted"));
  std::vector<Accepted> out;
  out.reserve(list->size());
  for (const Json& value : *list) {
    RecordReader r(value, "struct Accepted");
    Accepted a;
    CAIRN_TRY(a.id, r.text("id"));
    CAIRN_TRY(a.rev, r.i64("rev"));
    out.push_back(std::move(a));
  }
  return out;
}

Result<PullPage> read_pull_page(const Json& value) {
  RecordReader r(value, "struct PullPage");
  PullPage page;
  CAIRN_TRY(const Json* items, r.array("items"));
  CAIRN_TRY(page.items, parse_remote_items(*items));
  CAIRN_TRY(auto more, r.opt_bool("more"));
  page.more = more.value_or(false);
  return page;
}

Result<PushResult> read_push_result(const Json& value) {
  RecordReader r(value, "struct PushResult");
  PushResult result;
  CAIRN_TRY(const Json* accepted, r.array("accepted"));
  CAIRN_TRY(result.accepted, parse_accepted_items(*accepted));
  CAIRN_TRY(const Json* rejected, r.array("rejected"));
  CAIRN_TRY(result.rejected, parse_remote_items(*rejected));
  return result;
}

Result<std::string> report_to_text(const Report& report) {
  util::JsonWriter w;
  w.begin_object();
  w.field("pulled", report.pulled);
  w.field("pushed", report.pushed);
  w.field("conflicts", report.conflicts);
  w.field("kept_local", report.kept_local);
  w.field("errors", report.errors);
  if (report.last_problem) w.field("last_problem", *report.last_problem);
  w.field("at", report.at);
  w.end_object();
  return w.take();
}

}  // namespace cairn::cloud
