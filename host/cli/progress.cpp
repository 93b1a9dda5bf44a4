// The progress bar.
#include "cli/progress.h"

#include <algorithm>
#include <cmath>

#if defined(_WIN32)
#include <io.h>
#define CORVANE_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define CORVANE_ISATTY(f) isatty(fileno(f))
#endif

namespace corvane::cli {

namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarCells = 40;

}  // namespace

ProgressBar::ProgressBar(std::FILE* stream, std::string label, bool quiet)
    : stream_(stream),
      label_(std::move(label)),
      enabled_(!quiet && CORVANE_ISATTY(stream) != 0),
      start_(Clock::now()),
      lastDraw_(start_) {}

std::string ProgressBar::Bar(double fraction, int width) {
  if (!(fraction >= 0.0)) fraction = 0.0;
  fraction = std::min(fraction, 1.0);
  const int filled = static_cast<int>(std::floor(fraction * width));
  const int percent = static_cast<int>(std::floor(fraction * 100.0));
  char tail[8];
  std::snprintf(tail, sizeof tail, " %3d%%", percent);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict, inside the standard
  // library) about a literal + std::string temporary.
  std::string bar(1, '[');
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), ' ');
  bar.push_back(']');
  bar.append(tail);
  return bar;
}

std::string ProgressBar::TimeLeft(double elapsed, double fraction) {
  // Below a percent, or with nothing measured, the rate says little yet.
  if (!(fraction >= 0.01) || !(elapsed > 0.0)) return "";
  if (fraction >= 1.0) return "";
  const double left = elapsed * (1.0 - fraction) / fraction;
  if (left < 1.0) return "less than 1 s left";
  const long long seconds = std::llround(std::min(left, 1e9));
  char text[64];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "about %lld s left", seconds);
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "about %lld min %lld s left", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "about %lld h %lld min left", seconds / 3600,
                  seconds / 60 % 60);
  }
  return text;
}

void ProgressBar::Update(double fraction) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kQuietStart || (drawn_ && now - lastDraw_ < kRedrawEvery)) return;
  lastDraw_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const std::string left = TimeLeft(seconds, fraction);
  // The rest of the line is cleared: the estimate may be shorter than the one before it.
  std::fprintf(stream_, "\r%s %s %.1f s%s%s\033[K", label_.c_str(),
               Bar(fraction, kBarCells).c_str(), seconds, left.empty() ? "" : ", ", left.c_str());
  std::fflush(stream_);
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  drawn_ = false;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
}

}  // namespace corvane::cli
