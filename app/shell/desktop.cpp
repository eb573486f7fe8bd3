#include "app/shell/desktop.h"

#include <gtk/gtk.h>
#include <malloc.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "app/commands/answer_refresh.h"
#include "app/commands/background_workers.h"
#include "app/commands/commands.h"
#include "app/commands/readers.h"
#include "app/commands/runtime.h"
#include "app/commands/state.h"
#include "app/integration/claude_program.h"
#include "app/shell/config.h"
#include "app/shell/heap_limits.h"
#include "app/shell/quiet_release.h"
#include "app/shell/render_policy.h"
#include "app/shell/window.h"
#include "app/updates/release_updates.h"
#include "core/store/db.h"
#include "core/util/child_env.h"

namespace cairn::shell {
namespace {

// Events from the command layer and the workers go to the window once it exists.
class WindowEvents final : public commands::EventSink {
 public:
  void attach(Window* window) { window_ = window; }
  void emit(std::string_view name, std::string_view payload_json) override {
    if (Window* w = window_.load()) w->emit(std::string(name), std::string(payload_json));
  }

 private:
  std::atomic<Window*> window_{nullptr};
};

// Gives memory back to the system once the commands go quiet after a visit (quiet_release.h). A
// screen over 50,000 memories builds answers of many megabytes on the command threads; the program
// held 102 MiB at rest and 220 MiB after visiting the inbox, the map and the table, 77 and 167 MiB
// with the heap trimmed (PSS; bench/window_bench). Of the rest, about 70 MiB was cairn.db itself,
// held by the connections' maps of the file after those screens had read it whole: the maps are
// dropped too, and the next read maps again what it touches from the page cache. So are the
// connections' own page caches, about 7 MB after those screens (release_idle_memory). Doing this
// after every answer would hold up each poll of the page; it runs once for a visit.
//
// The heap is trimmed, and the answers kept for the next visit (the inbox's and the ideas', 9.8 MB
// of text) packed, only at the rest. The commands build answers of many megabytes and free as much
// scratch memory (the spans' row texts, SQLite's page caches, the answer's buffer): while it stays
// in the heap the next command writes into pages already there, and after a trim it faults every
// one of them in again, at about 25 us a page on this kind of machine. The window's inbox after a
// trim took 4,600 to 9,200 page faults and 280 to 610 ms of processor time in the program; in the
// heap kept since the last command, 500 to 2,200 faults and 200 to 250 ms (bench/README.md, "The
// inbox's command in the window: the heap kept until the rest ..."). Unpacking a kept answer costs
// 17 to 35 ms each time it is given again. The packed forms (3.1 MB) then leave the heap for files
// without a name beside cairn.db (readers.h), so that after the rest the program's private memory
// holds none of them.
//
// The memos of the ideas' themes and the inbox's word sets keep an approval's next inbox and table
// fast while the user reviews; each approval brings a screen's answer. Once none has come for the
// rest's 20 s the user has left those screens, and the memos are dropped too: 30 s after visiting
// the inbox, the map and the table on the large store the program held 20 MiB more than at rest,
// 14 MiB of it these (bench/README.md, "The memos given back after a rest"). The first approval
// after such a rest makes them again: its inbox about 53 M instructions (~10 ms) and its table
// about 320 M (~50 ms) longer, against answers that take 500 to 650 ms to reach the page. On a
// small store no answer reaches the release's 1 MiB; the rest alone trims what its visits left
// (bench/README.md, "The rest after any visit").
QuietRelease::Hooks quiet_hooks(commands::AppState& state) {
  // On a command thread, since the shared connection may be busy.
  auto release_caches = [&state] {
    (void)state.cairn.with(
        [](store::DbConnection& db) { return commands::release_idle_memory(db); });
    state.readers.release_memory();
  };
  QuietRelease::Hooks hooks;
  hooks.now_us = [] { return g_get_monotonic_time(); };
  hooks.after = [](unsigned seconds, std::function<void()> then) {
    auto* job = new std::function<void()>(std::move(then));
    g_timeout_add_seconds_full(
        G_PRIORITY_LOW, seconds,
        [](gpointer data) {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  hooks.release = [&state, release_caches] {
    if (state.runtime) (void)state.runtime->submit_task(release_caches);
  };
  hooks.rest = [&state, release_caches] {
    if (!state.runtime) return;
    auto rest = [&state, release_caches] {
      // Each thread keeps some of the small blocks it frees in a cache of its own (glibc's
      // tcache, up to seven of each size under 1 KiB), and a cached block pins its page against
      // the trim. Dropping the memos fills the cache of the thread that drops them; the commands
      // fill their threads' caches. So the work runs on a thread that ends before the trim, and
      // the pools' idle threads end too (a fresh task pool takes the next tasks; the next blocking
      // command starts a thread): 30 s after visiting the inbox, the map and the table on the
      // large store, 2,528 cached blocks of 16 threads pinned 2.7 MiB of the heap's pages, two
      // threads 1.9 MiB of it (bench/README.md, "The program's heap after the rest: the threads'
      // caches").
      auto work = [&state, release_caches] {
        release_caches();
        state.readers.pack_answers();
        state.idea_themes.forget();
        state.inbox_words.forget();
      };
      try {
        std::thread(work).join();
      } catch (const std::system_error&) {
        work();
      }
      state.runtime->end_idle_threads();
      malloc_trim(0);
    };
    try {
      std::thread(rest).detach();
    } catch (const std::system_error&) {
      // No thread to spare: nothing is given back this time.
    }
  };
  return hooks;
}

// Reads the kept answers of the screens visited lately again once the page goes idle after a
// commit (commands::AnswerRefresh decides what and when; this holds its timer).
class IdleRefresh {
 public:
  explicit IdleRefresh(commands::Commands& commands) : commands_(commands) {}

  // On the main loop, as the page calls `name`.
  void asked(const std::string& name) { refresh_.asked(name, now()); }
  // Any thread, as one of the page's calls is answered.
  void answered() {
    refresh_.answered(now());
    schedule(commands::AnswerRefresh::kIdleSeconds);
  }

 private:
  static double now() { return static_cast<double>(g_get_monotonic_time()) / G_USEC_PER_SEC; }

  void schedule(double seconds) {
    if (scheduled_.exchange(true)) return;
    g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(seconds * 1000) + 1, &IdleRefresh::run,
                       this, nullptr);
  }

  // On the main loop.
  static gboolean run(gpointer data) {
    auto* self = static_cast<IdleRefresh*>(data);
    self->scheduled_.store(false);
    commands::AnswerRefresh::Due due = self->refresh_.due(now());
    if (due.wait > 0) {
      self->schedule(due.wait);
    } else if (!due.names.empty()) {
      commands::Commands& commands = self->commands_;
      if (commands::Runtime* runtime = commands.state().runtime) {
        (void)runtime->submit_blocking([&commands, names = std::move(due.names)] {
          commands::refresh_stale_answers(commands, names);
        });
      }
    }
    return G_SOURCE_REMOVE;
  }

  commands::Commands& commands_;
  commands::AnswerRefresh refresh_;
  std::atomic<bool> scheduled_{false};
};

}  // namespace

int run_desktop(int argc, char** argv) {
  // Read before anything can change the install: after an update's swap the running file's path
  // no longer names the program that the restart must start.
  updates::ProcessImage image = updates::ProcessImage::capture(argc, argv);
  fix_heap_limits();
  apply_start_settings(software_start_settings(current_render_facts()));
#ifdef CAIRN_ENGINE_PRELOAD
  // The web engine's two processes (its web process, on the way to the first frame, and its
  // network process) load this library first, as this program does through its link (CMakeLists),
  // so that the look-ups for its own tables end at once: each links in 139 M instructions instead
  // of 217 M (bench/README.md, "The window's start: WebKit's two processes linked faster"). Every
  // symbol binds as before. The programs the window starts are given the user's environment
  // without it (core/util/child_env.h).
  util::add_own_preload(CAIRN_ENGINE_PRELOAD);
#endif

  // 1. The database, before anything else: without it there is no window.
  auto conn = store::open_database(store::resolve_data_dir());
  if (!conn.ok()) {
    std::cerr << "could not open the Cairnstone database: " << conn.error().text() << std::endl;
    return 101;
  }
  std::filesystem::path data_dir = store::data_dir_of(*conn);

  // 2. The cloud auto-sync worker, before the window exists.
  if (commands::CloudSync cloud = commands::cloud_sync_hooks(); cloud.key_is_valid && cloud.sync) {
    commands::spawn_worker([dir = store::resolve_data_dir(), cloud = std::move(cloud)] {
      commands::run_auto_sync_loop(dir, cloud, commands::system_worker_clock());
    });
  }

  // 3-5. Shared state, dispatcher, opener (the window's link rule and open_external).
  static WindowEvents events;
  static commands::Commands* commands_ptr = nullptr;
  auto commands = std::make_unique<commands::Commands>(std::move(conn).value(), data_dir, &events);
  commands_ptr = commands.get();
  // The update manager lives as long as the process, like the commands that use it.
  static std::unique_ptr<updates::Updates> update_manager =
      updates::make_release_updates(kAppVersion, std::move(image));
  commands->state().updates = update_manager.get();

  // 7. The window "main".
  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "error while running the Cairnstone application: cannot open the display"
              << std::endl;
    return 101;
  }
  WindowConfig config;
  config.title = kWindowTitle;
  config.width = kWindowWidth;
  config.height = kWindowHeight;
  config.min_width = kWindowMinWidth;
  config.min_height = kWindowMinHeight;
  config.content_security_policy = kContentSecurityPolicy;
  config.web_data_dir = data_dir / "webview";
  config.assets = app_assets();
  config.page = kWindowPage;

  static QuietRelease quiet_release(quiet_hooks(commands->state()));
  static IdleRefresh idle_refresh(*commands);
  auto window =
      Window::create(config, [](const std::string& name, const std::string& args, ReplyFn reply,
                                std::shared_ptr<const util::StopFlag> stop) {
        idle_refresh.asked(name);
        commands_ptr->dispatch_command(
            name, args,
            [reply = std::move(reply)](commands::Answer a) {
              const size_t bytes = a.json.size();
              reply(a.ok, std::move(a.json));
              quiet_release.after_answer(bytes);
              idle_refresh.answered();
            },
            std::move(stop));
      });
  if (!window.ok()) {
    std::cerr << "error while running the Cairnstone application: " << window.error().text()
              << std::endl;
    return 101;
  }
  events.attach(window->get());

  // 6. The start-up hook: the usage refresh, plugin refresh and update workers, now that the window
  // exists (events raised before the page has loaded are held by the window until it has).
  commands::start_background_workers({store::resolve_data_dir(), &events, update_manager.get()});

  // 8. The loop; the process ends with it. The commands object is left to the process's end, as
  // tasks still running may hold it.
  int code = (*window)->run();
  // A `claude` run still going (a slow plugin update, say) would otherwise outlive the window.
  integration::end_claude_children();
  commands.release();
  return code;
}

}  // namespace cairn::shell
