// corvane describe: the attribute editor as the host shows it for the shader.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/session_options.h"
#include "session/describe.h"
#include "session/session.h"
#include "support/text.h"

namespace corvane::cli {

namespace {

// Opens a session on the plug-in and prints the attribute editor of its shader, as plain text or
// JSON. AddDescribeCommand binds the options to one shared DescribeArgs, and the runner it returns
// adds the plug-in path before RunDescribe uses them.
struct DescribeArgs {
  session::SessionArgs session;
  bool json = false;
};

int RunDescribe(const DescribeArgs& args) {
  session::Session session(args.session);
  if (args.json) {
    std::printf("%s\n",
                session::DescribeJson(session.Shader(), session.Description()).dump(2).c_str());
  } else {
    // The text form has no escaping of its own, so it passes through PrintableLines; the JSON
    // branch relies on the serializer's escaping.
    std::fputs(
        PrintableLines(session::DescribeText(session.Shader(), session.Description())).c_str(),
        stdout);
  }
  return 0;
}

}  // namespace

Command AddDescribeCommand(CLI::App& parent) {
  auto args = std::make_shared<DescribeArgs>();
  CLI::App* command =
      parent.add_subcommand("describe", "show the attribute editor: IDs, labels, enabling, values");
  AddSessionOptions(*command, args->session);
  command->add_flag("--json", args->json, "print JSON for scripts");
  command->footer("Example:\n  corvane describe --set CORVANE_COLOR_MODE=Radial --json");
  return {command, [args](const CommandContext& context) {
            // Copied only now, because --plugin has its final value once parsing is over.
            args->session.plugin = context.plugin;
            return RunDescribe(*args);
          }};
}

}  // namespace corvane::cli
