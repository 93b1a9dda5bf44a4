// corvane serve: the workbench, the attribute editor and a live preview in a browser, until
// Ctrl-C or SIGTERM.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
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
};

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

  workbench::Workbench bench(args.session, ResolveDisplay(args.display));
  workbench::WebServer server(bench);
  const int port = server.Bind(args.bind, args.port);
  const bool anyAddress = args.bind == "0.0.0.0" || args.bind == "::";
  std::printf("corvane serve: the workbench is at %s (Ctrl-C stops it)\n",
              workbench::WebUrl(anyAddress ? "127.0.0.1" : args.bind, port).c_str());
  std::fflush(stdout);

  std::thread waiter([&server, &stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
  });
  server.Listen();
  // Listen can also end on its own (the socket failed): wake the waiter with one of the
  // signals it waits for, sent to it alone.
  pthread_kill(waiter.native_handle(), SIGINT);
  waiter.join();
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
  command->footer("Example:\n  corvane serve --scene my_scene.json --port 0");
  return {command, [args](const CommandContext& context) {
            args->session.plugin = context.plugin;
            return RunServe(*args);
          }};
}

}  // namespace corvane::cli
