// corvane press: a button of the shader pressed, and what it did to the scene.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/option_checks.h"
#include "cli/session_options.h"
#include "formats/output_file.h"
#include "session/press.h"
#include "session/session.h"
#include "support/text.h"

namespace corvane::cli {

namespace {

struct PressArgs {
  session::SessionArgs session;
  std::string button;  // setup, about or help
  std::string save;    // a scene file to write afterwards, or empty
};

int RunPress(const PressArgs& args) {
  // Created first so that an unwritable path fails before anything is pressed.
  std::optional<formats::OutputFile> saved;
  if (!args.save.empty()) saved.emplace(args.save);
  session::Session session(args.session);
  const session::PressReport report =
      session::Press(session.GetHost(), session.Shader(), session.Description(),
                     session::ButtonId(session.Description(), args.button));
  std::fputs(PrintableLines(session::PressText(report)).c_str(), stdout);
  if (!args.save.empty()) {
    scene::SaveScene(session.GetHost(), session.GetScene(), *saved);
    std::printf("saved the scene to %s\n", Printable(args.save).c_str());
  }
  return 0;
}

}  // namespace

Command AddPressCommand(CLI::App& parent) {
  auto args = std::make_shared<PressArgs>();
  CLI::App* command =
      parent.add_subcommand("press", "press a button of the shader and report what it did");
  command
      ->add_option("BUTTON", args->button,
                   "the button: setup, about or help (any case), or its control's ID (11001 to "
                   "11003)")
      ->type_name("")
      ->required()
      ->check(Parses([](const std::string& text) {
        // Words in any case, or a number: which numbers are buttons the description says.
        const bool number =
            !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        std::string word = text;
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!number && word != "setup" && word != "about" && word != "help") {
          throw InputError("expected setup, about, help or a button's ID, not " +
                           QuotedExcerpt(text));
        }
      }));
  AddSessionOptions(*command, args->session);
  command->add_option("--save", args->save, "write the changed scene to a scene file")
      ->type_name("FILE")
      ->check(NonEmpty("a file name"));
  command->footer("Example:\n  corvane press setup --save scene-after.json");
  return {command, [args](const CommandContext& context) {
            args->session.plugin = context.plugin;
            return RunPress(*args);
          }};
}

}  // namespace corvane::cli
