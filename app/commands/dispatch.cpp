// dispatch_command and the life of one call: a task that reads the arguments, runs the body where
// its row says, and answers once.

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "app/commands/runtime.h"
#include "app/commands/state.h"
#include "core/util/json_writer.h"

namespace cairn::commands {
namespace {

Answer error_answer(std::string_view text) { return Answer{false, util::json_string(text)}; }

// Answers a call exactly once: the first send wins, and a call dropped unanswered (its task never
// ran or ended some other way) still answers when the last owner lets go.
class ReplyOnce {
 public:
  ReplyOnce(std::string name, Reply reply) : name_(std::move(name)), reply_(std::move(reply)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    if (reply_) send(error_answer(fmt::format("command {} ended without an answer", name_)));
  }

  void send(Answer answer) {
    Reply reply = std::move(reply_);
    reply_ = nullptr;
    if (!reply) return;
    try {
      reply(std::move(answer));
    } catch (...) {
      // The receiver's failure is its own; the call has been answered.
    }
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Reply reply_;
};

void run_call(AppState& state, const CommandSpec& spec, const std::string& args_json,
              const util::StopFlag* stop, ReplyOnce& reply) {
  Answer answer;
  try {
    Args args(reply.name(), args_json);
    // Only the calls that only read can be stopped.
    if (spec.where == Where::kReader) args.set_stop(stop);
    Result<std::string> result = spec.body(state, args);
    if (result.ok()) {
      answer = Answer{true, std::move(result).value()};
    } else {
      answer = error_answer(result.error().text());
    }
  } catch (const std::exception& e) {
    // The call ends here; a Cairn guard on the way out has poisoned the lock.
    answer = error_answer(fmt::format("command {} failed inside: {}", reply.name(), e.what()));
  } catch (...) {
    answer = error_answer(fmt::format("command {} failed inside", reply.name()));
  }
  reply.send(std::move(answer));
}

}  // namespace

std::string Answer::text() const {
  if (ok) return json;
  nlohmann::json decoded = nlohmann::json::parse(json, nullptr, false);
  return decoded.is_string() ? decoded.get<std::string>() : json;
}

void CommandTable::add(std::string name, Where where, Body body) {
  std::string key = name;
  rows_.insert_or_assign(std::move(key), CommandSpec{std::move(name), where, std::move(body)});
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const auto& [name, row] : rows_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

// Read-only calls kept connections for: the page sends at most a few reads at once (the map page
// with the table asks for four), and each kept connection costs its own page cache.
constexpr size_t kKeptReaders = 4;

struct Commands::Impl {
  Impl(store::DbConnection conn, std::filesystem::path data_dir, EventSink* events,
       CommandTable commands)
      : state{Cairn(std::move(conn)), DataDir{data_dir}, Readers(data_dir, kKeptReaders), nullptr,
              events, nullptr},
        table(std::move(commands)) {
    state.runtime = &runtime;
  }

  AppState state;
  CommandTable table;
  // Declared last so that it is destroyed first: its destructor waits for the running calls, which
  // still use the state and the table.
  Runtime runtime;
};

Commands::Commands(store::DbConnection conn, std::filesystem::path data_dir, EventSink* events)
    : Commands(std::move(conn), std::move(data_dir), events, default_command_table()) {}

Commands::Commands(store::DbConnection conn, std::filesystem::path data_dir, EventSink* events,
                   CommandTable table)
    : impl_(
          std::make_unique<Impl>(std::move(conn), std::move(data_dir), events, std::move(table))) {}

Commands::~Commands() = default;

AppState& Commands::state() { return impl_->state; }

bool Commands::dispatch_command(std::string name, std::string args_json, Reply reply,
                                std::shared_ptr<const util::StopFlag> stop) {
  const CommandSpec* spec = impl_->table.find(name);
  if (!spec) {
    if (reply) reply(error_answer(fmt::format("Command {} not found", name)));
    return false;
  }
  auto once = std::make_shared<ReplyOnce>(std::move(name), std::move(reply));
  AppState& state = impl_->state;
  Job job = [&state, spec, once, args = std::move(args_json), stop = std::move(stop)] {
    run_call(state, *spec, args, stop.get(), *once);
  };
  bool queued = false;
  switch (spec->where) {
    case Where::kDataDir:
    case Where::kReader:
    case Where::kBlocking:
      queued = impl_->runtime.submit_blocking(std::move(job));
      break;
    case Where::kCairn:
    case Where::kTask:
    case Where::kUpdates:
      queued = impl_->runtime.submit_task(std::move(job));
      break;
  }
  if (!queued) {
    once->send(
        error_answer(fmt::format("command {} could not start: no worker thread", once->name())));
  }
  return true;
}

Answer Commands::invoke_sync(std::string_view name, std::string_view args_json) {
  auto done = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = done->get_future();
  dispatch_command(std::string(name), std::string(args_json),
                   [done](Answer a) { done->set_value(std::move(a)); });
  return answer.get();
}

}  // namespace cairn::commands
