// The subcommands of `corvane`, each one file: render, describe, press, info, serve.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "session.h"

namespace corvane::cli {

struct RenderArgs {
  SessionArgs session;
  std::string size = "1024x1024";
  int threads = 0;  // 0: every core
  int channel = 0;  // the channel code of every sample, 0 to 15
  std::string output = "corvane.png";
  int depth = 8;
  bool depthGiven = false;
  bool timings = false;
};

struct DescribeArgs {
  SessionArgs session;
  bool json = false;
};

struct PressArgs {
  SessionArgs session;
  std::string button;  // setup, about or help
  std::string save;    // a scene file to write afterwards, or empty
};

struct ServeArgs {
  SessionArgs session;
  int port = 7433;  // 0: a free port
  std::string bind = "127.0.0.1";
};

// Each returns the exit status; input a person got wrong comes out as an InputError.
int RunRender(const RenderArgs& args, std::chrono::steady_clock::time_point programStart);
int RunDescribe(const DescribeArgs& args);
int RunPress(const PressArgs& args);
int RunInfo(const std::string& pluginPath);
int RunServe(const ServeArgs& args);

// "WxH" (or "N" for N x N), as given to --size.
std::pair<long long, long long> ParseSize(const std::string& text);

}  // namespace corvane::cli
