// corvane: loads the Corvane plug-in into the stand-in host and works with it. This file only
// lists the subcommands; each one lives in its own file with its options.
#include <CLI/CLI.hpp>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/option_checks.h"
#include "cli/plugin_location.h"
#include "cli/usage.h"
#include "support/doing.h"
#include "support/text.h"

namespace {

namespace cli = corvane::cli;

// The subcommands, in the order --help lists them.
constexpr cli::Command (*kCommands[])(CLI::App&) = {
    cli::AddRenderCommand, cli::AddDescribeCommand, cli::AddPressCommand,
    cli::AddInfoCommand,   cli::AddServeCommand,    cli::AddManualCommand,
};

int Main(int argc, char** argv, std::chrono::steady_clock::time_point programStart) {
  CLI::App app{"corvane: the Corvane shader in the stand-in host", "corvane"};
  cli::SetUpUsage(app);
  app.fallthrough();
  app.require_subcommand(1);
  cli::CommandContext context{cli::DefaultPluginPath(), programStart, {}};
  context.arguments.assign(argv, argv + argc);
  // The default is a path on this machine; the help says where it is looked for instead.
  app.add_option("--plugin", context.plugin,
                 "plug-in library to load (default: the one installed beside the command, "
                 "else the build's)")
      ->type_name("PATH")
      ->check(cli::NonEmpty("a plug-in library"));

  std::vector<cli::Command> commands;
  for (const auto add : kCommands) commands.push_back(add(app));
  cli::AddExitStatusFooters(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli::ReportParseResult(app, e, argc, argv);
  }

  for (const cli::Command& command : commands) {
    if (*command.app) return command.run(context);
  }
  return cli::kExitSuccess;
}

}  // namespace

// Input a person got wrong (an InputError) and every other failure end the same way: one
// "corvane: ..." line and status 1, after the scopes on the way out have removed what they made.
int main(int argc, char** argv) {
  const auto programStart = std::chrono::steady_clock::now();
#if defined(__GLIBC__)
  // glibc gives threads up to eight malloc arenas per core, each reserving 64 MiB of address
  // space: under an address-space limit (ulimit -v) the reservations alone failed a render.
  // The render threads allocate nothing while they sample, so a few arenas serve them all.
  mallopt(M_ARENA_MAX, 4);
#endif
  int status = cli::kExitBadInput;
  try {
    status = Main(argc, argv, programStart);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "corvane: out of memory while %s\n",
                 corvane::Printable(corvane::Doing::Step()).c_str());
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::resource_unavailable_try_again) {
      // What std::thread says when the system has no room for another thread.
      std::fprintf(stderr,
                   "corvane: cannot start a thread while %s: %s (too little memory for its "
                   "stack; --threads takes fewer)\n",
                   corvane::Printable(corvane::Doing::Step()).c_str(), std::strerror(EAGAIN));
    } else {
      std::fprintf(stderr, "corvane: %s\n", corvane::Printable(e.what()).c_str());
    }
  } catch (const std::exception& e) {
    // Pieces of outside text in the message are already printable; this catches any other.
    std::fprintf(stderr, "corvane: %s\n", corvane::Printable(e.what()).c_str());
  } catch (...) {
    std::fprintf(stderr, "corvane: unexpected failure\n");
  }
  // What did not reach standard output (a full disk, a closed descriptor) is a failure too.
  std::string why;
  if (!cli::FlushStandardOutput(why)) {
    std::fprintf(stderr, "corvane: cannot write to standard output%s%s\n", why.empty() ? "" : ": ",
                 why.c_str());
    if (status == cli::kExitSuccess) status = cli::kExitBadInput;
  }
  return status;
}
