// corvane serve: the workbench, the attribute editor and a live preview in a browser, until
// Ctrl-C or SIGTERM.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "cli/commands.h"
#include "cli/display_options.h"
#include "cli/option_checks.h"
#include "cli/session_options.h"
#include "session/session.h"
#include "workbench/web_server.h"

namespace corvane::cli {

namespace {

struct ServeArgs {
  session::SessionArgs session;
  DisplayArgs display;
  int port = 7433;  // 0: a free port
  std::string bind = "127.0.0.1";
  bool restore = false;
};

// The user's state folder for the workbench: $XDG_STATE_HOME/corvane, else
// ~/.local/state/corvane; empty when neither can be named.
std::filesystem::path StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "corvane";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "state" / "corvane";
  }
  return {};
}

// The recovery file this server may write: recovery.json, or recovery-2.json and on while other
// servers hold those, each held by a lock on a file beside it for as long as the server runs.
// The lock goes with the process, a kill included.
struct RecoverySlot {
  std::string path;
  int lock = -1;
  ~RecoverySlot() {
    if (lock >= 0) close(lock);
  }
};

void TakeRecoverySlot(RecoverySlot& slot) {
  const std::filesystem::path folder = StateFolder();
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  for (int n = 1; n <= 16; ++n) {
    const std::string name = n == 1 ? "recovery" : "recovery-" + std::to_string(n);
    const std::string lockPath = (folder / (name + ".lock")).string();
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      slot.path = (folder / (name + ".json")).string();
      slot.lock = fd;
      return;
    }
    close(fd);
  }
}

int RunServe(const ServeArgs& args) {
  // Every thread started from here on leaves SIGINT and SIGTERM to the one that waits for them,
  // so the server stops as asked and the plug-in is unloaded on the way out.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  struct Restore {
    sigset_t mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};

  RecoverySlot slot;
  TakeRecoverySlot(slot);
  workbench::WorkbenchOptions options;
  options.recoveryFile = slot.path;
  session::SessionArgs sessionArgs = args.session;
  if (args.restore) {
    std::error_code ec;
    if (slot.path.empty() || !std::filesystem::is_regular_file(slot.path, ec)) {
      throw InputError("--restore: there is no unsaved work to restore" +
                       (slot.path.empty() ? std::string() : " (no " + slot.path + ")"));
    }
    sessionArgs.scene = slot.path;
    options.restore = true;
  }
  if (slot.path.empty()) {
    std::fprintf(stderr,
                 "corvane serve: no state folder (XDG_STATE_HOME or HOME) for a recovery file: "
                 "unsaved work is lost when the server stops\n");
  }
  const bool earlier = !args.restore && !slot.path.empty() && std::filesystem::exists(slot.path);
  workbench::Workbench bench(sessionArgs, ResolveDisplay(args.display), options);
  workbench::WebServer server(bench);
  const int port = server.Bind(args.bind, args.port);
  const bool anyAddress = args.bind == "0.0.0.0" || args.bind == "::";
  std::printf("corvane serve: the workbench is at %s (Ctrl-C stops it)\n",
              workbench::WebUrl(anyAddress ? "127.0.0.1" : args.bind, port).c_str());
  if (earlier) {
    std::printf(
        "corvane serve: an earlier server left unsaved work; the page offers it back "
        "(or stop and run corvane serve --restore)\n");
  }
  std::fflush(stdout);

  std::thread waiter([&server, &stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
  });
  const bool finished = server.Listen();
  // Listen can also end on its own (the socket failed): wake the waiter with one of the
  // signals it waits for, sent to it alone.
  pthread_kill(waiter.native_handle(), SIGINT);
  waiter.join();
  if (!finished) {
    // A request still holds the scene (a large file being read): the stop does not wait for
    // it. The recovery file holds the scene as of the last change.
    std::printf("corvane serve: stopped while a request was still being answered\n");
    std::fflush(stdout);
    std::_Exit(0);
  }
  try {
    const std::string kept = bench.FlushRecovery();
    if (!kept.empty()) {
      std::printf(
          "corvane serve: unsaved changes are kept in %s (corvane serve --restore "
          "brings them back)\n",
          kept.c_str());
    }
  } catch (const InputError& e) {
    std::fprintf(stderr, "corvane serve: %s\n", e.what());
  }
  std::printf("corvane serve: stopped\n");
  return 0;
}

}  // namespace

Command AddServeCommand(CLI::App& parent) {
  auto args = std::make_shared<ServeArgs>();
  CLI::App* command = parent.add_subcommand(
      "serve", "serve the workbench: the attribute editor and a live preview in a browser");
  AddSessionOptions(*command, args->session);
  AddDisplayOptions(*command, args->display, false);
  command->add_option("--port", args->port, "port to listen on (0: a free one)")
      ->type_name("N")
      ->check(WholeNumber(0, 65535))
      ->capture_default_str();
  command
      ->add_option("--bind", args->bind, "address to listen on; requests must name it or localhost")
      ->type_name("ADDRESS")
      ->capture_default_str();
  command->add_flag("--restore", args->restore,
                    "start from the unsaved work a server left in the recovery file "
                    "($XDG_STATE_HOME/corvane/recovery.json) instead of the scene");
  command->footer("Example:\n  corvane serve --scene doc/my_scene.json --port 0");
  return {command, [args](const CommandContext& context) {
            args->session.plugin = context.plugin;
            return RunServe(*args);
          }};
}

}  // namespace corvane::cli
