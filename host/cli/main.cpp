// corvane: loads the Corvane plug-in into the stand-in host and works with it. This file only
// lists the subcommands; each one lives in its own file with its options.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "plugin_location.h"

namespace {

namespace cli = corvane::cli;

// The subcommands, in the order --help lists them.
constexpr cli::Command (*kCommands[])(CLI::App&) = {
    cli::AddRenderCommand,
    cli::AddDescribeCommand,
    cli::AddPressCommand,
    cli::AddInfoCommand,
    cli::AddServeCommand,
};

// "render, describe, press or info".
std::string NamesOf(const std::vector<cli::Command>& commands) {
  std::string names;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) names += i + 1 == commands.size() ? " or " : ", ";
    names += commands[i].app->get_name();
  }
  return names;
}

int Main(int argc, char** argv, std::chrono::steady_clock::time_point programStart) {
  CLI::App app{"corvane: the Corvane shader in the stand-in host"};
  app.fallthrough();
  app.require_subcommand(1);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "corvane: " + std::string(e.what()) + " (see --help)\n";
  });
  cli::CommandContext context{cli::DefaultPluginPath(), programStart};
  app.add_option("--plugin", context.plugin, "plug-in library to load")
      ->type_name("PATH")
      ->capture_default_str();

  std::vector<cli::Command> commands;
  for (const auto add : kCommands) commands.push_back(add(app));

  // CLI11 would only say that a subcommand is required.
  if (argc > 1 && argv[1][0] != '-' &&
      app.get_subcommands([&](CLI::App* sub) { return sub->check_name(argv[1]); }).empty()) {
    std::fprintf(stderr, "corvane: unknown subcommand \"%s\" (expected %s; see --help)\n", argv[1],
                 NamesOf(commands).c_str());
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  for (const cli::Command& command : commands) {
    if (*command.app) return command.run(context);
  }
  return 0;
}

}  // namespace

// Input a person got wrong (an InputError) and every other failure end the same way: one
// "corvane: ..." line and status 1, after the scopes on the way out have removed what they made.
int main(int argc, char** argv) {
  const auto programStart = std::chrono::steady_clock::now();
  try {
    return Main(argc, argv, programStart);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "corvane: unexpected failure\n");
  }
  return 1;
}
