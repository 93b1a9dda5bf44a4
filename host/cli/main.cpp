// corvane: loads the Corvane plug-in into the stand-in host and works with it. This file only
// wires the subcommands; each one lives in its own file.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <string>

#include "commands.h"

namespace {

using corvane::cli::SessionArgs;

constexpr const char* kSetHelp =
    "set a shader parameter by its name in the description, typed by it: bool true/false/1/0/"
    "on/off, float, int, a choice by value or label, a gradient as knots POS:COLOR[:INTERP],... "
    "with COLOR #RRGGBB or R/G/B (repeatable)";

void AddSessionOptions(CLI::App& command, SessionArgs& args, bool withSet = true) {
  command
      .add_option("--scene", args.scene, "scene file (JSON) to load instead of the built-in one")
      ->type_name("FILE");
  command.add_option("--shader", args.shader, "the Corvane shader of the scene, by name")
      ->type_name("NAME");
  if (withSet) {
    command.add_option("--set", args.sets, kSetHelp)
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }
}

int Main(int argc, char** argv, std::chrono::steady_clock::time_point programStart) {
  namespace cli = corvane::cli;

  CLI::App app{"corvane: the Corvane shader in the stand-in host"};
  app.fallthrough();
  app.require_subcommand(1);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "corvane: " + std::string(e.what()) + " (see --help)\n";
  });
  std::string plugin = CORVANE_DEFAULT_PLUGIN;
  app.add_option("--plugin", plugin, "plug-in library to load")
      ->type_name("PATH")
      ->capture_default_str();

  cli::RenderArgs render;
  CLI::App* renderCommand = app.add_subcommand("render", "render the shader into an image file");
  AddSessionOptions(*renderCommand, render.session);
  renderCommand->add_option("--size", render.size, "image size in pixels, WIDTHxHEIGHT")
      ->type_name("WxH")
      ->capture_default_str();
  renderCommand->add_option("--threads", render.threads, "render threads (0: every core)")
      ->check(CLI::Range(0, 4096))
      ->capture_default_str();
  renderCommand
      ->add_option("--channel", render.channel,
                   "channel code of every sample (7: the channel gain applies)")
      ->check(CLI::Range(0, 15))
      ->capture_default_str();
  renderCommand->add_option("-o,--output", render.output, "image file: .png or .exr (float)")
      ->type_name("FILE")
      ->capture_default_str();
  CLI::Option* depth =
      renderCommand->add_option("--depth", render.depth, "bits per PNG channel: 8 or 16")
          ->check(CLI::IsMember({8, 16}))
          ->capture_default_str();
  renderCommand->add_flag("--timings", render.timings,
                          "print how the wall time splits into load, scene, render and encode");
  renderCommand->footer(
      "Example: corvane render --set CORVANE_RING3_ENABLE=true --size 512x512 -o rings.exr");

  cli::DescribeArgs describe;
  CLI::App* describeCommand =
      app.add_subcommand("describe", "show the attribute editor: IDs, labels, enabling, values");
  AddSessionOptions(*describeCommand, describe.session);
  describeCommand->add_flag("--json", describe.json, "print JSON for scripts");
  describeCommand->footer("Example: corvane describe --set CORVANE_COLOR_MODE=Radial --json");

  cli::PressArgs press;
  CLI::App* pressCommand =
      app.add_subcommand("press", "press a button of the shader and report what it did");
  pressCommand->add_option("button", press.button, "setup, about or help")
      ->required()
      ->check(CLI::IsMember({"setup", "about", "help"}));
  AddSessionOptions(*pressCommand, press.session);
  pressCommand->add_option("--save", press.save, "write the changed scene to a scene file")
      ->type_name("FILE");
  pressCommand->footer("Example: corvane press setup --save scene-after.json");

  CLI::App* infoCommand =
      app.add_subcommand("info", "load the plug-in and show what it registered");

  cli::ServeArgs serve;
  CLI::App* serveCommand = app.add_subcommand(
      "serve", "serve the workbench: the attribute editor and a live preview in a browser");
  AddSessionOptions(*serveCommand, serve.session);
  serveCommand->add_option("--port", serve.port, "port to listen on (0: a free one)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  serveCommand
      ->add_option("--bind", serve.bind, "address to listen on; requests must name it or localhost")
      ->type_name("ADDRESS")
      ->capture_default_str();
  serveCommand->footer("Example: corvane serve --scene my_scene.json --port 0");

  // CLI11 would only say that a subcommand is required.
  if (argc > 1 && argv[1][0] != '-' &&
      app.get_subcommands([&](CLI::App* sub) { return sub->check_name(argv[1]); }).empty()) {
    std::fprintf(
        stderr,
        "corvane: unknown subcommand \"%s\" (expected render, describe, press, info or serve; "
        "see --help)\n",
        argv[1]);
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  try {
    render.depthGiven = depth->count() > 0;
    for (SessionArgs* args : {&render.session, &describe.session, &press.session, &serve.session}) {
      args->plugin = plugin;
    }
    if (*renderCommand) return cli::RunRender(render, programStart);
    if (*describeCommand) return cli::RunDescribe(describe);
    if (*pressCommand) return cli::RunPress(press);
    if (*infoCommand) return cli::RunInfo(plugin);
    if (*serveCommand) return cli::RunServe(serve);
  } catch (const cli::InputError& e) {
    std::fprintf(stderr, "corvane: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane: %s\n", e.what());
    return 1;
  }
  return 0;
}
}  // namespace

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
