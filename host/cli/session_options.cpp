// --scene, --shader and --set, as every subcommand that works on a scene declares them.
#include "cli/session_options.h"

#include <CLI/CLI.hpp>

#include "cli/option_checks.h"

namespace corvane::cli {

namespace {

// Declares three options on the command it is given and binds them to fields of the caller's
// SessionArgs, which CLI11 fills during the parse, so that object must outlive the parse.
constexpr const char* kSetHelp =
    "set a shader parameter by its name in the description, typed by it: bool true/false/1/0/"
    "on/off, float, int, a choice by value or label, a gradient as knots POS:COLOR[:INTERP],... "
    "with COLOR #RRGGBB or R/G/B (repeatable)";

}  // namespace

void AddSessionOptions(CLI::App& command, session::SessionArgs& args) {
  command
      .add_option("--scene", args.scene, "scene file (JSON) to load instead of the built-in one")
      ->type_name("FILE")
      ->check(NonEmpty("a scene file"));
  command.add_option("--shader", args.shader, "the Corvane shader of the scene, by name")
      ->type_name("NAME")
      ->check(NonEmpty("a shader's name"));
  // Each occurrence takes one value, so a word after it is not swallowed as another setting, and
  // TakeAll keeps repeats: --set a=1 --set b=2 yields both.
  command.add_option("--set", args.sets, kSetHelp)
      ->type_name("NAME=VALUE")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace corvane::cli
