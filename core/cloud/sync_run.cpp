#include "core/cloud/sync_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/cloud/apply.h"
#include "core/cloud/items.h"
#include "core/cloud/push.h"
#include "core/cloud/settled.h"
#include "core/store/settings.h"
#include "core/util/clock.h"

namespace cairn::cloud {

int64_t read_cursor_text(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // Parse with the sign so that the most negative value is in range.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  int64_t value = 0;
  auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return 0;
  return value;
}

Result<Report> run_sync(store::DbConnection& conn, const MasterKey& master,
                        const CloudClient& client) {
  return run_sync(conn, master, client, profile_dir());
}

Result<Report> run_sync(store::DbConnection& conn, const MasterKey& master,
                        const CloudClient& client, const std::optional<std::string>& profile,
                        const PullLimits& limits) {
  Report report;
  // Before this run writes anything: whether nothing has been written since the last run here left
  // nothing to push.
  CAIRN_TRY(bool settled, take_settled(conn, master, profile));
  CAIRN_TRY(int64_t data_version, read_data_version(conn));
  CAIRN_TRY(auto cursor_text, store::get_setting(conn, "cloud.cursor"));
  int64_t cursor = read_cursor_text(cursor_text);

  // Pull every page. Besides "more", a page that holds nothing or does not raise the cursor ends
  // the loop. The items are applied in chunks (see PullLimits), the cursor saved after each. Each
  // page is decoded on helper threads while the next one is fetched.
  ItemDecoder pulled(master);
  size_t pulled_bytes = 0;
  std::vector<UnsettledItem> unsettled;  // settled once every chunk is in
  auto apply_pulled = [&]() -> Status {
    CAIRN_CHECK(apply_remote_items(conn, master, pulled, false, report, profile, unsettled));
    pulled_bytes = 0;
    return store::set_setting(conn, "cloud.cursor", std::to_string(cursor));
  };
  for (int page_count = 0;; ++page_count) {
    if (page_count == limits.max_pages) {
      return CoreError(
          fmt::format("the service still had more to pull after {} pages", page_count));
    }
    Json body = {{"limit", PULL_PAGE_LIMIT}, {"since", cursor}};
    CAIRN_TRY(std::string answer,
              send_cloud_request_text(client, Method::kPost, "/v1/sync/pull", body));
    CAIRN_TRY(PullPage page, read_pull_page_text(answer));
    int64_t before = cursor;
    for (const RemoteItem& item : page.items) {
      cursor = std::max(cursor, item.rev);
      pulled_bytes += item.id.size() + item.payload.size() + item.device.size();
    }
    bool last = !page.more || page.items.empty() || cursor == before;
    pulled.add(std::move(page.items));
    if (last) break;
    if (pulled_bytes >= limits.chunk_bytes) CAIRN_CHECK(apply_pulled());
  }
  CAIRN_CHECK(apply_pulled());
  CAIRN_CHECK(settle_applied_items(conn, master, unsettled, profile));

  // The list was empty after the last run here, nobody wrote since, and the pull took nothing: it
  // is empty still. A pulled item that only agreed with this side (the echo of this machine's own
  // last push) records its sync_state row, which never adds to the list.
  std::vector<PushItem> items;
  CAIRN_TRY(int64_t version_now, read_data_version(conn));
  bool took_nothing = report.pulled == 0 && report.kept_local == 0 && report.errors == 0;
  if (!(settled && took_nothing && version_now == data_version)) {
    data_version = version_now;
    CAIRN_TRY(items, build_push_items(conn, master, profile));
  }
  bool all_taken = true;
  for (size_t start = 0; start < items.size(); start += PUSH_BATCH_SIZE) {
    size_t end = std::min(items.size(), start + PUSH_BATCH_SIZE);
    Json list = Json::array();
    std::unordered_map<std::string_view, const PushItem*> batch;
    for (size_t i = start; i < end; ++i) {
      const PushItem& item = items[i];
      list.push_back(
          {{"deleted", item.deleted}, {"id", item.id}, {"payload", item.payload}, {"ts", item.ts}});
      batch.emplace(item.id, &item);
    }
    Json body = {{"items", std::move(list)}, {"key_id", derive_key_id(master)}};
    CAIRN_TRY(Json answer, send_cloud_request(client, Method::kPost, "/v1/sync/push", body));
    CAIRN_TRY(PushResult result, read_push_result(answer));
    // One transaction for the batch's records: a commit each would wait for the disk 200 times.
    // Should recording fail, none of the batch is recorded and it is simply pushed again.
    CAIRN_CHECK(conn.exec("BEGIN IMMEDIATE"));
    uint64_t recorded = 0;
    Status records = [&]() -> Status {
      for (const Accepted& accepted : result.accepted) {
        auto found = batch.find(accepted.id);
        if (found == batch.end()) continue;
        const PushItem& item = *found->second;
        CAIRN_CHECK(record_synced_item(
            conn, {item.id, item.kind, item.natkey, item.local_ref, item.hash, item.recorded_ts},
            accepted.rev));
        ++recorded;
      }
      return conn.exec("COMMIT");
    }();
    if (!records.ok()) {
      if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
      return std::move(records).error();
    }
    report.pushed += recorded;
    report.conflicts += result.rejected.size();
    all_taken = all_taken && recorded == end - start && result.rejected.empty();
    CAIRN_CHECK(
        apply_remote_items(conn, master, std::move(result.rejected), true, report, profile));
  }

  report.at = now_text();
  CAIRN_CHECK(store::set_setting(conn, "cloud.last_sync", report.at));
  CAIRN_TRY(std::string text, report_to_text(report));
  CAIRN_CHECK(store::set_setting(conn, "cloud.last_report", text));
  CAIRN_CHECK(conn.execute("DELETE FROM settings WHERE key = ?1", "cloud.last_error"));
  // Every item of the list is recorded as in the cloud: the list is empty now, unless another
  // connection wrote since it was built (mark_settled then records nothing).
  if (all_taken) CAIRN_CHECK(mark_settled(conn, master, profile, data_version));
  return report;
}

}  // namespace cairn::cloud
