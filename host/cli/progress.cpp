// The progress bar.
#include "progress.h"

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

ProgressBar::ProgressBar(std::FILE* stream, std::string label)
    : stream_(stream),
      label_(std::move(label)),
      enabled_(CORVANE_ISATTY(stream) != 0),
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

void ProgressBar::Update(double fraction) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kQuietStart || (drawn_ && now - lastDraw_ < kRedrawEvery)) return;
  lastDraw_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stream_, "\r%s %s %.1f s", label_.c_str(), Bar(fraction, kBarCells).c_str(),
               seconds);
  std::fflush(stream_);
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  drawn_ = false;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
}

}  // namespace corvane::cli
