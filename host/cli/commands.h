// The subcommands of `corvane`, one file each: render, describe, press, info, serve, manual. Each
// file adds its subcommand with its own options to the command line and hands back what runs it
// once the line is parsed, so that main.cpp only lists them.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "corvane/host/render_driver.h"

namespace CLI {
class App;
}  // namespace CLI

namespace corvane::cli {

// What a subcommand gets besides its own options: the options of `corvane` itself.
struct CommandContext {
  std::string plugin;  // the plug-in library to load
  std::chrono::steady_clock::time_point programStart;
  std::vector<std::string> arguments;  // the whole command line, the program first
};

// A subcommand as added to the command line: its CLI11 app, and what runs it after parsing. The
// runner answers the exit status; input a person got wrong comes out as an InputError.
struct Command {
  CLI::App* app = nullptr;
  std::function<int(const CommandContext&)> run;
};

Command AddRenderCommand(CLI::App& parent);
Command AddDescribeCommand(CLI::App& parent);
Command AddPressCommand(CLI::App& parent);
Command AddInfoCommand(CLI::App& parent);
Command AddServeCommand(CLI::App& parent);
Command AddManualCommand(CLI::App& parent);

// "WxH" (or "N" for N x N), as given to --size: each side 1 to 65536 pixels.
std::pair<long long, long long> ParseSize(const std::string& text);

// "X0,Y0,X1,Y1" as four whole numbers, each fitting a long long; anything else is an InputError.
std::array<long long, 4> ReadRegion(const std::string& text);

// "X0,Y0,X1,Y1", as given to --region: pixels X0 <= x < X1, Y0 <= y < Y1 of a width x height
// image, not empty.
host::PixelWindow ParseRegion(const std::string& text, long long width, long long height);

}  // namespace corvane::cli
