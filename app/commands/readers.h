// Connections of their own for the commands that only read, so that a long read (the map, the
// inbox, the table's ideas) neither waits behind another command on the shared connection nor holds
// one up.
//
// cairn.db is in WAL mode: reads on other connections run side by side with each other and with the
// one writer, each statement seeing the commits made before it began, exactly as on the shared
// connection (which these commands also read without a transaction). A kept answer's work runs in
// read transactions instead, on one connection or on several that see one snapshot, so that a long
// scan can be split among them. The work must not write: a unit that writes belongs on the shared
// connection, where it begins with "BEGIN IMMEDIATE".
//
// A connection is opened on first need (open_database: WAL, the busy timeout, no migration once the
// file is current), used by one call at a time, and kept for the next call when the work returns
// with no transaction left open (up to `keep` idle ones; past that, one that holds no kept answer
// is closed first). One the work leaves inside a transaction
// is rolled back and closed; one the work left by an exception is closed (its statements may still
// hold a snapshot). Thread-safe.
//
// A command's answer can be kept with the connection it was read on (`answer`): a large store's
// inbox and ideas are answers of 4 to 5 MB that took 230 to 480 ms to read and write, and the page
// asks for them again on every visit. The kept text is given again while the file is unchanged:
// "PRAGMA data_version" on that connection changes with every commit of another connection or
// process, and its own change count with its own (it should make none). The version is read before
// the work, so a commit that lands during the work makes the next call read again. Kept answers can
// be packed (`pack_answers`, Brotli) once the commands go quiet: the large store's two answers hold
// 9.8 MB as text and 3.1 MB packed; a packed answer is unpacked when it is given again. The packed
// form is then moved out of the heap into a file of its own beside cairn.db, made without a name
// (it is gone once closed, and at the latest when the process ends): its pages are the system's
// page cache, which can drop them under pressure and read them back from the disk, instead of the
// process's private memory. Where no such file can be made the packed form stays in the heap.
//
// A read can be given its call's stop flag (util::StopFlag): once the page drops the call, the
// statements on the connections the read holds end at their next look (store::StopReads) and the
// read answers util::kCallDropped, whatever its work returned; nothing of it is kept. A work that
// was not stopped gives what it gives without the flag.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/store/db.h"
#include "core/store/file_version.h"
#include "core/store/reads_together.h"
#include "core/store/stop_reads.h"
#include "core/util/error.h"
#include "core/util/stop_flag.h"

namespace cairn::commands {

// Drops the connection's map of the database file; the next read maps it again, page by page as it
// touches them. The pages stay in the system's page cache, so a read after this faults them in
// without reading the disk, but until then they no longer count as this process's memory: after
// the window's screens over 50,000 memories had read the whole file, each connection's map held
// about 70 MiB of it. The connection must have no statement stepping (SQLite keeps the map while a
// page of it is in use and then changes nothing).
Status release_file_map(store::DbConnection& conn);

// Frees the pages the connection's cache holds (up to its cache size, 2 MB by default) and drops
// its map of the file (release_file_map). The connections that read a large store's inbox and ideas
// each kept a full cache after the scans, about 7 MB in all in the window after visiting the
// inbox, the map and the table. Little is lost: after any commit of another connection SQLite
// empties the cache at the next read anyway, and while the file is unchanged those screens are
// given their kept answers. Requires: no statement of the connection is stepping and no other
// thread uses it.
Status release_idle_memory(store::DbConnection& conn);

class Readers {
 public:
  Readers(std::filesystem::path data_dir, size_t keep);
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // Runs work(DbConnection&) -> Result<T> on an idle kept connection, or on a new one; answers
  // the opening's error when none could be opened, and util::kCallDropped once `stop` is set.
  template <class F>
  auto with(F&& work, const util::StopFlag* stop = nullptr)
      -> std::invoke_result_t<F, store::DbConnection&> {
    CAIRN_TRY(Entry entry, take(""));
    Lease lease(*this, std::move(entry));
    store::DbConnection* const conn[] = {&lease.entry.conn};
    return stoppable(conn, stop, [&] { return std::forward<F>(work)(lease.entry.conn); });
  }

  // The answer named `name` (a read command without arguments): work(DbConnection&) ->
  // Result<std::string> runs unless the answer kept under that name was read on the connection
  // taken now and the file is unchanged since; then the kept text is answered, in a buffer of
  // room_for its size, as a fresh read's writer leaves (kept_answer_from_reader). Failures
  // are not kept. The connection that holds the kept answer is taken first when it is idle. The
  // work runs in a read transaction.
  template <class F>
  Result<std::string> answer(const std::string& name, F&& work,
                             const util::StopFlag* stop = nullptr) {
    return answer(
        name, 1,
        [&](std::span<store::DbConnection* const> conns) {
          return std::forward<F>(work)(*conns.front());
        },
        stop);
  }

  // answer() with work(std::span<DbConnection* const>) -> Result<std::string> given up to `parts`
  // connections (no more than the machine has threads), the first the one the kept answer is read
  // on, each inside a read transaction that sees the same snapshot as the others (one more
  // connection holds the write lock for the instant they begin: store::ReadsTogether; when the
  // lock cannot be had, the work is given the first connection alone). The work may read on them
  // side by side, one thread a connection.
  //
  // One read of a name at a time: a call that finds the same answer being read waits for that read
  // and then answers as above, so that two visits of one screen (or a visit and a refresh,
  // refresh_stale_answers) read it once while the file is unchanged. A read stopped by `stop`
  // keeps nothing, and a call waiting for it then reads the answer itself.
  template <class F>
  Result<std::string> answer(const std::string& name, size_t parts, F&& work,
                             const util::StopFlag* stop = nullptr) {
    Reading reading(*this, name);
    CAIRN_TRY(Entry entry, take(name));
    Lease lease(*this, std::move(entry));
    CAIRN_TRY(Version version, store::file_version(lease.entry.conn));
    if (std::optional<std::string> kept = kept_answer(name, lease.entry.serial, version))
      return std::move(*kept);
    CAIRN_TRY(std::string text, spread(lease, parts, std::forward<F>(work), stop));
    keep_answer(name, lease.entry.serial, version, text);
    return text;
  }

  // work(std::span<DbConnection* const>) -> Result<T> on up to `parts` connections that see one
  // snapshot, as answer() gives them, with nothing kept.
  template <class F>
  auto together(size_t parts, F&& work, const util::StopFlag* stop = nullptr)
      -> std::invoke_result_t<F, std::span<store::DbConnection* const>> {
    CAIRN_TRY(Entry entry, take(""));
    Lease lease(*this, std::move(entry));
    return spread(lease, parts, std::forward<F>(work), stop);
  }

  // Whether the answer kept under `name` is out of date: one is kept, no read of it is under way,
  // the connection it was read on is idle, and the file changed since it was read. False when any
  // of that does not hold or the file's version cannot be read.
  bool kept_answer_stale(const std::string& name);

  // Gives back what the idle connections hold between reads: their page caches and maps of
  // cairn.db (release_idle_memory).
  void release_memory();

  // Packs the kept answers that are still plain text and moves the packed forms into their files;
  // they are given again as before.
  void pack_answers();

  // The size of the answer last kept under `name`, whether or not the file changed since (plain,
  // when it was packed); 0 when none is kept.
  size_t last_answer_size(const std::string& name) const;

  // The buffer an answer of `size` bytes is written or given again in: an eighth more, so that an
  // answer that grew a little stays in the buffer of the last one and the window can rewrite a
  // large one in place (app/shell/js_text.h, escape_past_ascii). What a block holds past the text
  // is never touched, so never faulted in.
  static size_t room_for(size_t size) { return size + size / 8; }

  // Connections kept idle right now, connections opened so far, and the bytes the kept answers
  // hold in the heap (for tests).
  size_t idle() const;
  size_t opened() const;
  size_t kept_bytes() const;
  // Calls waiting for another read of their answer's name to end (for tests).
  size_t waiting_reads() const;

 private:
  // A connection and its number among those opened (1, 2, ...): a kept answer names the
  // connection it was read on by number, since an address may be reused by a later connection.
  struct Entry {
    store::DbConnection conn;
    uint64_t serial;
  };
  // Gives the connection back on the way out, unless an exception is on its way through.
  struct Lease {
    Lease(Readers& owner, Entry e)
        : owner(owner), entry(std::move(e)), exceptions(std::uncaught_exceptions()) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (std::uncaught_exceptions() == exceptions) owner.give_back(std::move(entry));
    }
    Readers& owner;
    Entry entry;
    int exceptions;
  };
  // Marks `name` as being read for its life, after waiting for a read of it already under way.
  class Reading {
   public:
    Reading(Readers& owner, const std::string& name);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    Readers& owner_;
    const std::string& name_;
  };
  // "PRAGMA data_version" and the connection's own total change count.
  using Version = store::FileVersion;
  // A file without a name holding a packed answer; closed with its holder.
  class Spill {
   public:
    Spill() = default;
    Spill(int fd, size_t size) : fd_(fd), size_(size) {}
    Spill(Spill&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}
    Spill& operator=(Spill&& other) noexcept;
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;
    ~Spill();
    bool holds() const { return fd_ >= 0; }
    // The bytes written, or nothing when they cannot all be read back.
    std::optional<std::string> read() const;

   private:
    int fd_ = -1;
    size_t size_ = 0;
  };
  struct Kept {
    uint64_t serial;
    Version version;
    std::string text;       // the answer, or its packed form; empty once that is in `spill`
    size_t plain_size = 0;  // when `text` is packed, the answer's size; 0 while it is plain
    Spill spill;            // the packed form, once moved out of the heap
  };

  // work() with the statements on `conns` ending at their next look once `stop` is set;
  // util::kCallDropped then, whatever work() gave. The look is taken off before the caller ends its
  // transactions, so that their end is never the statement stopped.
  template <class F>
  static auto stoppable(std::span<store::DbConnection* const> conns, const util::StopFlag* stop,
                        F&& work) -> std::invoke_result_t<F> {
    std::invoke_result_t<F> out = CoreError(util::kCallDropped);
    {
      store::StopReads stop_reads(conns, stop);
      out = std::forward<F>(work)();
    }
    if (util::stopped(stop)) return CoreError(util::kCallDropped);
    return out;
  }

  // work(conns) on `first` and up to parts - 1 more connections, inside read transactions that
  // see one snapshot (begin_together), ended once the work succeeded; util::kCallDropped once
  // `stop` is set, the transactions rolled back.
  template <class F>
  auto spread(Lease& first, size_t parts, F&& work, const util::StopFlag* stop)
      -> std::invoke_result_t<F, std::span<store::DbConnection* const>> {
    std::vector<std::unique_ptr<Lease>> helpers;
    std::vector<store::DbConnection*> conns = {&first.entry.conn};
    for (size_t i = 1; i < usable_parts(parts); ++i) {
      CAIRN_TRY(Entry helper, take(""));
      helpers.push_back(std::make_unique<Lease>(*this, std::move(helper)));
      conns.push_back(&helpers.back()->entry.conn);
    }
    // Declared after the leases, so that a failed work's transactions end before they go back.
    CAIRN_TRY(store::ReadsTogether reads, begin_together(conns));
    CAIRN_TRY(auto value, stoppable(conns, stop, [&] {
                return std::forward<F>(work)(std::span<store::DbConnection* const>(conns));
              }));
    CAIRN_CHECK(reads.end());
    return value;
  }
  // `parts` held to the threads the machine has.
  static size_t usable_parts(size_t parts);
  // Read transactions on `conns` in one snapshot; a connection taken for the instant holds the
  // lock when there are several. When the lock cannot be had, `conns` keeps its first connection
  // only, which begins alone.
  Result<store::ReadsTogether> begin_together(std::vector<store::DbConnection*>& conns);
  // An idle connection (the one holding the answer kept under `prefer`, when it is idle), else a
  // new one.
  Result<Entry> take(const std::string& prefer);
  void give_back(Entry entry);
  // Whether an answer read on connection `serial` is kept. Requires: mutex_ held.
  bool holds_answer(uint64_t serial) const;
  std::optional<std::string> kept_answer(const std::string& name, uint64_t serial,
                                         const Version& version) const;
  void keep_answer(const std::string& name, uint64_t serial, const Version& version,
                   const std::string& text);

  const std::filesystem::path data_dir_;
  const size_t keep_;
  mutable std::mutex mutex_;
  std::vector<Entry> idle_;
  size_t opened_ = 0;
  std::map<std::string, Kept, std::less<>> kept_;
  std::set<std::string, std::less<>> reading_;  // the names whose answers are being read
  std::condition_variable read_ended_;
  size_t waiting_reads_ = 0;
};

}  // namespace cairn::commands
