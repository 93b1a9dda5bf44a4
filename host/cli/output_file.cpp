// The write-then-rename output file.
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "input_error.h"

#if defined(_WIN32)
#include <io.h>
// Writes output under a temporary name beside the target and renames it into place, so a failed
// run leaves an existing target untouched. The constructor creates the temporary file, Stream
// opens it for writing, and Commit closes and renames it; without a commit the destructor deletes
// it. The pending name is also kept in a global buffer for the signal handler, since destructors
// do not run when a signal ends the process.
#define CORVANE_UNLINK _unlink
#else
#include <unistd.h>
#define CORVANE_UNLINK unlink
#endif

namespace corvane::cli {

namespace fs = std::filesystem;

namespace {

// ---- Removing an unfinished temporary file when the process is interrupted -------------------

// Only the signal handler reads this; one output file exists at a time.
char g_pendingTemp[4096] = {};

extern "C" void RemovePendingTemp(int signal) {
  if (g_pendingTemp[0] != '\0') CORVANE_UNLINK(g_pendingTemp);
  // Restoring the default action and raising again ends the process by the same signal, so its
  // parent sees an interruption and not a normal exit.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void SetPendingTemp(const std::string& path) {
  // The static initializer installs the handlers once, on the first call.
  static const bool installed = [] {
    std::signal(SIGINT, RemovePendingTemp);
    std::signal(SIGTERM, RemovePendingTemp);
    return true;
  }();
  (void)installed;
  const std::size_t n = std::min(path.size(), sizeof g_pendingTemp - 1);
  std::memcpy(g_pendingTemp, path.data(), n);
  g_pendingTemp[n] = '\0';
}

void ClearPendingTemp() { g_pendingTemp[0] = '\0'; }

std::string SystemError() { return std::strerror(errno); }

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  std::error_code ec;
  if (fs::is_directory(path_, ec)) throw InputError("cannot write " + path_ + ": is a folder");
  std::random_device random;
  for (int attempt = 0; attempt < 16 && temp_.empty(); ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", random());
    const std::string candidate = path_ + suffix;
    // "x": never reuse a file that exists, ours or anybody's.
    std::FILE* file = std::fopen(candidate.c_str(), "wbx");
    if (file != nullptr) {
      std::fclose(file);
      temp_ = candidate;
    } else if (errno != EEXIST) {
      // Only a name already taken is worth another attempt; a missing folder or denied permission
      // would fail under every suffix.
      throw InputError("cannot write " + path_ + ": " + SystemError());
    }
  }
  if (temp_.empty()) throw InputError("cannot write " + path_ + ": no free temporary name");
  SetPendingTemp(temp_);
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!committed_) {
    std::error_code ec;
    fs::remove(temp_, ec);
  }
  ClearPendingTemp();
}

std::FILE* OutputFile::Stream() {
  if (stream_ == nullptr) {
    stream_ = std::fopen(temp_.c_str(), "wb");
    if (stream_ == nullptr) throw InputError("cannot write " + path_ + ": " + SystemError());
  }
  return stream_;
}

void OutputFile::Commit() {
  if (stream_ != nullptr) {
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    // Saved before fclose, which can overwrite errno.
    const std::string why = SystemError();
    const bool closed = std::fclose(stream_) == 0;
    // Cleared before the throw below, so the destructor does not close the stream twice.
    stream_ = nullptr;
    if (!flushed || !closed) throw InputError("cannot write " + path_ + ": " + (flushed ? SystemError() : why));
  }
  std::error_code ec;
  fs::rename(temp_, path_, ec);
  if (ec) throw InputError("cannot write " + path_ + ": " + ec.message());
  committed_ = true;
  ClearPendingTemp();
}

}  // namespace corvane::cli
