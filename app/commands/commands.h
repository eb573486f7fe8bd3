// The command layer as the window shell and the test bridge see it: hand over the shared connection
// once, then pass every call of the page to dispatch_command and send its answer back.
//
// dispatch_command never blocks and reads nothing on the calling thread: it starts one task per
// call on the command pools and returns. Every call is answered exactly once, through its reply, on
// a pool thread (or, for an unknown name, on the calling thread before dispatch_command returns).
// An answer is JSON text: the command's value on success, or the error text written as a JSON
// string. Nothing here knows GTK or WebKit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/store/db.h"
#include "core/util/stop_flag.h"

namespace cairn::commands {

struct Answer {
  bool ok = false;
  std::string json;  // the value when ok, else the error text as a JSON string

  // The error text itself (json decoded), for receivers that hand the page a plain string; the
  // value's JSON text when ok.
  std::string text() const;

  bool operator==(const Answer&) const = default;
};

using Reply = std::function<void(Answer)>;

// Where named events for the page go. Implemented by the shell and the bridge; called from any
// thread, so implementations marshal to their own thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string_view payload_json) = 0;
};

class CommandTable;
struct AppState;

class Commands {
 public:
  // Takes over the shared connection. `data_dir` is where commands with a connection of their own
  // open it: the folder of the shared connection's file (store::data_dir_of). `events` may be null
  // and must outlive this object.
  Commands(store::DbConnection conn, std::filesystem::path data_dir, EventSink* events);
  // The same with an explicit command table (tests add commands of their own).
  Commands(store::DbConnection conn, std::filesystem::path data_dir, EventSink* events,
           CommandTable table);
  // Waits for the calls still running.
  ~Commands();
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // Starts the named command and returns true; for a name that is no command, answers
  // "Command {name} not found" at once and returns false. `stop`, when given, is set by the
  // receiver once the page has dropped the call: a command that only reads (Where::kReader) then
  // ends its reads and scans early and answers util::kCallDropped, keeping nothing it read; any
  // other command runs to its end, so a unit that writes is never cut. Either way the call is
  // answered once.
  bool dispatch_command(std::string name, std::string args_json, Reply reply,
                        std::shared_ptr<const util::StopFlag> stop = nullptr);

  // Runs one call through dispatch_command and waits for its answer (tests, the headless paths).
  Answer invoke_sync(std::string_view name, std::string_view args_json);

  // The shared state, for the background workers the shell starts.
  AppState& state();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cairn::commands
