#include "app/commands/readers.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace cairn::commands {
namespace {

// Answers smaller than this stay plain: packing them would save little and cost a copy each time.
constexpr size_t kPackFrom = 64 * 1024;
// Brotli's quality 1: the inbox's and the ideas' answers of the large generated store (4.6 and
// 5.2 MB of JSON) pack to 1.5 and 1.6 MB in 31 to 105 ms and unpack in 17 to 35 ms (medians and
// best of 7, load 21); quality 2 packed 5% smaller in about the same time.
constexpr int kPackQuality = 1;

std::optional<std::string> pack(const std::string& text) {
  std::string packed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = packed.size();
  if (!BrotliEncoderCompress(kPackQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const uint8_t*>(text.data()), &size,
                             reinterpret_cast<uint8_t*>(packed.data())))
    return std::nullopt;
  packed.resize(size);
  packed.shrink_to_fit();
  return packed;
}

std::optional<std::string> unpack(const std::string& packed, size_t plain_size) {
  std::string text;
  text.reserve(Readers::room_for(plain_size));
  text.resize(plain_size);
  size_t size = plain_size;
  if (BrotliDecoderDecompress(packed.size(), reinterpret_cast<const uint8_t*>(packed.data()), &size,
                              reinterpret_cast<uint8_t*>(text.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != plain_size)
    return std::nullopt;
  return text;
}

// A file without a name in `dir` holding `bytes`, or -1 when none can be made or written.
int spill_file(const std::filesystem::path& dir, const std::string& bytes) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return fd;
}

}  // namespace

Readers::Spill& Readers::Spill::operator=(Spill&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Readers::Spill::~Spill() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> Readers::Spill::read() const {
  std::string bytes(size_, '\0');
  size_t done = 0;
  while (done < size_) {
    // pread leaves the file's offset alone, so reads need no order among themselves.
    ssize_t n = ::pread(fd_, bytes.data() + done, size_ - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return bytes;
}

Readers::Readers(std::filesystem::path data_dir, size_t keep)
    : data_dir_(std::move(data_dir)), keep_(keep) {}

Result<Readers::Entry> Readers::take(const std::string& prefer) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      // The holder of the preferred answer; else the latest given back that holds no kept answer,
      // so that the holders stay idle for their own names (and for kept_answer_stale).
      auto at = idle_.end() - 1;
      auto free = std::find_if(idle_.rbegin(), idle_.rend(),
                               [&](const Entry& e) { return !holds_answer(e.serial); });
      if (free != idle_.rend()) at = std::prev(free.base());
      if (auto kept = kept_.find(prefer); kept != kept_.end()) {
        auto holder = std::find_if(idle_.begin(), idle_.end(),
                                   [&](const Entry& e) { return e.serial == kept->second.serial; });
        if (holder != idle_.end()) at = holder;
      }
      Entry entry = std::move(*at);
      idle_.erase(at);
      return entry;
    }
  }
  // Opened outside the lock: another call may take or return a connection meanwhile.
  CAIRN_TRY(store::DbConnection conn, store::open_database(data_dir_));
  // Read through SQLite's page cache, not a map of the file. Work on these connections runs when
  // the file changed (answers are kept while it is unchanged), and a connection that sees another
  // connection's commit drops its map and faults every page in again: the ideas list of the 50,000
  // memories read in 207 to 230 ms with the map after a commit and in 100 ms without (load 21 to
  // 28; bench/README.md, "Idea themes").
  CAIRN_CHECK(conn.exec("PRAGMA mmap_size=0"));
  std::lock_guard lock(mutex_);
  return Entry{std::move(conn), ++opened_};
}

size_t Readers::usable_parts(size_t parts) {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, std::max<size_t>(parts, 1));
}

Result<store::ReadsTogether> Readers::begin_together(std::vector<store::DbConnection*>& conns) {
  if (conns.size() > 1) {
    CAIRN_TRY(Entry locker, take(""));
    Lease lease(*this, std::move(locker));
    auto together = store::ReadsTogether::begin(&lease.entry.conn, conns);
    if (together.ok()) return together;
    // The lock was kept past the busy timeout: the first connection reads alone, as any read
    // that needs no lock.
    conns.resize(1);
  }
  return store::ReadsTogether::begin(nullptr, conns);
}

Readers::Reading::Reading(Readers& owner, const std::string& name) : owner_(owner), name_(name) {
  std::unique_lock lock(owner_.mutex_);
  if (owner_.reading_.contains(name_)) {
    ++owner_.waiting_reads_;
    owner_.read_ended_.wait(lock, [&] { return !owner_.reading_.contains(name_); });
    --owner_.waiting_reads_;
  }
  owner_.reading_.insert(name_);
}

Readers::Reading::~Reading() {
  {
    std::lock_guard lock(owner_.mutex_);
    owner_.reading_.erase(name_);
  }
  owner_.read_ended_.notify_all();
}

bool Readers::holds_answer(uint64_t serial) const {
  return std::any_of(kept_.begin(), kept_.end(),
                     [&](const auto& kept) { return kept.second.serial == serial; });
}

bool Readers::kept_answer_stale(const std::string& name) {
  Version kept_version;
  std::optional<Entry> holder;
  {
    std::lock_guard lock(mutex_);
    auto kept = kept_.find(name);
    if (kept == kept_.end() || reading_.contains(name)) return false;
    auto at = std::find_if(idle_.begin(), idle_.end(),
                           [&](const Entry& e) { return e.serial == kept->second.serial; });
    if (at == idle_.end()) return false;
    kept_version = kept->second.version;
    holder.emplace(std::move(*at));
    idle_.erase(at);
  }
  Lease lease(*this, std::move(*holder));
  Result<Version> now = store::file_version(lease.entry.conn);
  return now.ok() && *now != kept_version;
}

void Readers::give_back(Entry entry) {
  bool keep = !entry.conn.in_transaction();
  // Work that left a transaction open would hold its snapshot (or a lock) into the next call.
  if (!keep) (void)entry.conn.exec("ROLLBACK");
  std::optional<Entry> closing;  // closed once the lock is released
  std::lock_guard lock(mutex_);
  if (keep && idle_.size() >= keep_ && holds_answer(entry.serial)) {
    // Over the cap after calls side by side (the map's reads beside the table's): an idle
    // connection that holds no kept answer is closed instead, so the answer can still be given.
    auto free = std::find_if(idle_.begin(), idle_.end(),
                             [&](const Entry& e) { return !holds_answer(e.serial); });
    if (free != idle_.end()) {
      closing.emplace(std::move(*free));
      idle_.erase(free);
    }
  }
  keep = keep && idle_.size() < keep_;
  if (keep) {
    idle_.push_back(std::move(entry));
    return;
  }
  // Answers read on a connection that closes can never be given again.
  std::erase_if(kept_, [&](const auto& kept) { return kept.second.serial == entry.serial; });
}

std::optional<std::string> Readers::kept_answer(const std::string& name, uint64_t serial,
                                                const Version& version) const {
  std::string text;
  size_t plain_size = 0;
  {
    std::lock_guard lock(mutex_);
    auto kept = kept_.find(name);
    if (kept == kept_.end() || kept->second.serial != serial || kept->second.version != version)
      return std::nullopt;
    plain_size = kept->second.plain_size;
    if (kept->second.spill.holds()) {
      // Under the lock, since the file closes with its entry: a read from the page cache while
      // the system keeps it there.
      std::optional<std::string> packed = kept->second.spill.read();
      if (!packed) return std::nullopt;
      text = std::move(*packed);
    } else {
      text.reserve(room_for(kept->second.text.size()));
      text.assign(kept->second.text);
    }
  }
  // A packed text that does not unpack whole is read again, as if nothing were kept.
  if (plain_size > 0) return unpack(text, plain_size);
  return text;
}

void Readers::keep_answer(const std::string& name, uint64_t serial, const Version& version,
                          const std::string& text) {
  std::lock_guard lock(mutex_);
  kept_.insert_or_assign(name, Kept{serial, version, text});
}

void Readers::pack_answers() {
  // Under the lock: this runs when the commands are quiet, and a call that wants its kept answer
  // meanwhile waits for the packing (tens of milliseconds) instead of reading again.
  std::lock_guard lock(mutex_);
  for (auto& [name, kept] : kept_) {
    if (kept.plain_size > 0 || kept.text.size() < kPackFrom) continue;
    std::optional<std::string> packed = pack(kept.text);
    if (!packed) continue;
    kept.plain_size = kept.text.size();
    if (int fd = spill_file(data_dir_, *packed); fd >= 0) {
      kept.spill = Spill(fd, packed->size());
      std::string().swap(kept.text);
    } else {
      kept.text = std::move(*packed);
    }
  }
}

Status release_file_map(store::DbConnection& conn) {
  // SQLite unmaps the file when the limit changes; set to the same value it does nothing.
  CAIRN_TRY(int64_t limit,
            conn.query_row("PRAGMA mmap_size", [](const sql::Row& r) { return r.get_int(0); }));
  if (limit <= 0) return {};
  CAIRN_CHECK(conn.exec("PRAGMA mmap_size=0"));
  return conn.exec(fmt::format("PRAGMA mmap_size={}", limit));
}

Status release_idle_memory(store::DbConnection& conn) {
  CAIRN_CHECK(release_file_map(conn));
  const int rc = sqlite3_db_release_memory(conn.handle());
  if (rc != SQLITE_OK) return conn.last_error(rc);
  return {};
}

void Readers::release_memory() {
  std::lock_guard lock(mutex_);
  // An idle connection has no statement under way; one that could not release keeps its memory.
  for (Entry& entry : idle_) (void)release_idle_memory(entry.conn);
}

size_t Readers::last_answer_size(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto kept = kept_.find(name);
  if (kept == kept_.end()) return 0;
  return kept->second.plain_size > 0 ? kept->second.plain_size : kept->second.text.size();
}

size_t Readers::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

size_t Readers::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

size_t Readers::waiting_reads() const {
  std::lock_guard lock(mutex_);
  return waiting_reads_;
}

size_t Readers::kept_bytes() const {
  std::lock_guard lock(mutex_);
  size_t bytes = 0;
  for (const auto& [name, kept] : kept_) bytes += kept.text.size();
  return bytes;
}

}  // namespace cairn::commands
