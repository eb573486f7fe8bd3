// The command table: one row per command name with where it runs and its body.
//
// A body reads its arguments (Args), does its work on the shared state and returns the answer as
// JSON text or a CoreError; it locks `Cairn` itself through AppState::cairn.with so that arguments
// are read before and JSON is written after the lock. Each group of commands adds its rows from its
// own file through an add_*_commands function declared below and called by default_command_table.
// The table is built once and only read afterwards.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/commands/args.h"
#include "app/commands/state.h"
#include "core/util/error.h"
#include "core/util/json_writer.h"

namespace cairn::commands {

using util::JsonWriter;

enum class Where {
  kCairn,     // a task-pool worker; the body locks Cairn for its database work
  kDataDir,   // the blocking pool; the body opens its own connection through run_blocking
  kReader,    // the blocking pool; the body only reads, on a kept connection of its own
              // (answer_from_reader), side by side with other calls
  kBlocking,  // the blocking pool, no database
  kTask,      // a task-pool worker, no shared state
  kUpdates,   // a task-pool worker with the update manager
};

using Body = std::function<Result<std::string>(AppState& state, const Args& args)>;

struct CommandSpec {
  std::string name;
  Where where;
  Body body;
};

class CommandTable {
 public:
  // Adds a row; a name added twice keeps the last row (tests replace bodies this way).
  void add(std::string name, Where where, Body body);
  const CommandSpec* find(std::string_view name) const;
  size_t size() const { return rows_.size(); }
  // Every command name, sorted.
  std::vector<std::string> names() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CommandSpec, Hash, std::equal_to<>> rows_;
};

// The frame of a command on the shared connection: work(DbConnection&) -> Result<T> runs under
// the Cairn lock; after the lock is released, write(JsonWriter&, const T&) forms the answer.
template <class Work, class Write>
Result<std::string> answer_from_cairn(AppState& state, Work&& work, Write&& write) {
  CAIRN_TRY(auto value, state.cairn.with(std::forward<Work>(work)));
  util::JsonWriter w;
  write(w, value);
  return w.take();
}

// The frame of a command that only reads: work(DbConnection&) -> Result<T> runs on a connection
// of state.readers, never waiting for the shared connection; write(JsonWriter&, const T&) then
// forms the answer. After a call failed inside while holding the shared connection it answers as
// every command on it does, with the poisoned-lock error. The call's stop flag (Args::stop) ends
// the read early once the page has dropped the call (Readers), and then nothing is written.
template <class Work, class Write>
Result<std::string> answer_from_reader(AppState& state, const Args& args, Work&& work,
                                       Write&& write) {
  if (state.cairn.lock().poisoned()) return CoreError(kPoisonedLock);
  CAIRN_TRY(auto value, state.readers.with(std::forward<Work>(work), args.stop()));
  util::JsonWriter w;
  write(w, value);
  return w.take();
}

// The connections a kept answer's read is spread over (Readers::answer): the inbox's and the
// table's scans of 50,000 memories (bench/README.md, "The inbox's and the table's scans on several
// connections").
// Three, with the connection that holds the lock while they begin, are the connections the program
// keeps for reads (kKeptReaders), so calls in turn open none.
inline constexpr size_t kScanParts = 3;

// kept_answer_from_reader for a work that writes its answer itself, as it reads:
// work(std::span<store::DbConnection* const>, const util::StopFlag*, size_t room) ->
// Result<std::string>, where `room` is the buffer to write it in (the last answer's size and an
// eighth). A stopped call answers util::kCallDropped whatever the work gave.
template <class Work>
Result<std::string> kept_text_from_reader(AppState& state, const Args& args,
                                          const std::string& name, Work&& work) {
  if (state.cairn.lock().poisoned()) return CoreError(kPoisonedLock);
  const util::StopFlag* stop = args.stop();
  return state.readers.answer(
      name, kScanParts,
      [&](std::span<store::DbConnection* const> conns) -> Result<std::string> {
        CAIRN_TRY(std::string text,
                  work(conns, stop, Readers::room_for(state.readers.last_answer_size(name))));
        if (util::stopped(stop)) return CoreError(util::kCallDropped);
        return text;
      },
      stop);
}

// answer_from_reader for a read command without arguments whose answer only depends on the file:
// the answer is kept under `name` and given again while the file is unchanged (Readers::answer).
// work(std::span<store::DbConnection* const>) reads on up to kScanParts connections that see one
// snapshot. The answer is written into a buffer the size of the last one and an eighth: a buffer
// that doubled its way to the large store's 4.6 MB inbox touched 11 MB of memory on every read
// instead of 4.6, all of it fresh pages where the heap maps large blocks on their own.
// The eighth lets an answer that grew a little (a few new proposals) stay in its buffer; what a
// block holds beyond the answer is never touched, so never faulted in. A call the page dropped
// (Args::stop) ends its read early and writes no answer (the large store's inbox and ideas spend
// 40 M instructions each on their JSON).
template <class Work, class Write>
Result<std::string> kept_answer_from_reader(AppState& state, const Args& args,
                                            const std::string& name, Work&& work, Write&& write) {
  return kept_text_from_reader(state, args, name,
                               [&](std::span<store::DbConnection* const> conns,
                                   const util::StopFlag* stop, size_t room) -> Result<std::string> {
                                 CAIRN_TRY(auto value, work(conns, stop));
                                 if (util::stopped(stop)) return CoreError(util::kCallDropped);
                                 util::JsonWriter w(room);
                                 write(w, value);
                                 return w.take();
                               });
}

// The fifteen read commands of the page (view_commands*.cpp).
void add_view_commands(CommandTable& table);

// The write commands of the page (edit_commands.h).
void add_edit_commands(CommandTable& table);

// The commands of the Claude Code connection (integration_commands.cpp).
void add_integration_commands(CommandTable& table);
// check_updates, update_status and install_update (update_commands.cpp).
void add_update_commands(CommandTable& table);

// Every command of the program.
CommandTable default_command_table();

}  // namespace cairn::commands
