// A progress bar on stderr for renders that take more than a moment, drawn only on a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace corvane::cli {

class ProgressBar {
 public:
  // Draws on `stream` only when it is a terminal and `quiet` is false; `label` goes in front of
  // the bar.
  ProgressBar(std::FILE* stream, std::string label, bool quiet = false);
  ~ProgressBar() { Finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool Enabled() const { return enabled_; }

  // `fraction` done, 0 to 1. Nothing shows during the first half second, and the bar is redrawn
  // at most ten times a second.
  void Update(double fraction);

  // Clears the bar, if one was drawn, so the summary line starts on a clean line.
  void Finish();

  // The bar for `fraction` in `width` cells, e.g. "[#####     ]  50%".
  static std::string Bar(double fraction, int width);

  // The time left when `fraction` took `elapsed` seconds and the rest goes as fast: "about 12 s
  // left", "about 3 min 5 s left"; empty while too little is done to tell.
  static std::string TimeLeft(double elapsed, double fraction);

 private:
  using Clock = std::chrono::steady_clock;

  std::FILE* stream_;
  std::string label_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace corvane::cli
