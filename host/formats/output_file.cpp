// The output file: an unnamed file linked into place, or a hidden one renamed into place.
#include "formats/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#include "support/input_error.h"

namespace corvane::formats {

namespace {

std::string SystemError(int error = errno) { return std::strerror(error); }

// ---- Removing an unfinished named file when the process is interrupted -----------------------

// Only the signal handler reads this; one named output file exists at a time.
char g_pendingTemp[4096] = {};

extern "C" void RemovePendingTemp(int signal) {
  if (g_pendingTemp[0] != '\0') unlink(g_pendingTemp);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void SetPendingTemp(const std::string& path) {
  static const bool installed = [] {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
      // A signal the caller chose to ignore stays ignored.
      struct sigaction old {};
      if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      std::signal(signal, RemovePendingTemp);
    }
    return true;
  }();
  (void)installed;
  const std::size_t n = std::min(path.size(), sizeof g_pendingTemp - 1);
  std::memcpy(g_pendingTemp, path.data(), n);
  g_pendingTemp[n] = '\0';
}

void ClearPendingTemp() { g_pendingTemp[0] = '\0'; }

// Every signal that can be held off is, while the object lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_{};
};

// A short hidden name, so that any name a folder can hold is a valid target.
std::string HiddenName() {
  static std::random_device random;
  char name[32];
  std::snprintf(name, sizeof name, ".corvane-%08x.tmp", static_cast<unsigned>(random()));
  return name;
}

// `path` with symbolic links in its last part followed, as opening it would follow them.
std::string FollowLinks(const std::string& path) {
  std::string target = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::string link(4096, '\0');
    const ssize_t n = readlink(target.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
      throw InputError("cannot write " + path + ": " + SystemError(n < 0 ? errno : ENAMETOOLONG));
    }
    link.resize(static_cast<std::size_t>(n));
    const std::size_t slash = target.rfind('/');
    if (link.front() != '/' && slash != std::string::npos) {
      link.insert(0, target, 0, slash + 1);
    }
    target = link;
  }
  throw InputError("cannot write " + path + ": " + SystemError(ELOOP));
}

}  // namespace

OutputFile::OutputFile(std::string path, Method method) : path_(std::move(path)) {
  const auto fail = [this](int error) {
    throw InputError("cannot write " + path_ + ": " + SystemError(error));
  };
  if (path_.empty()) fail(ENOENT);
  target_ = FollowLinks(path_);
  const std::size_t slash = target_.rfind('/');
  folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  name_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (name_.empty() || name_ == "." || name_ == "..") fail(EISDIR);

  // An existing target must be a file this process may write, as an ordinary open checks.
  struct stat st {};
  if (stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw InputError("cannot write " + path_ + ": is a folder");
    if (!S_ISREG(st.st_mode)) throw InputError("cannot write " + path_ + ": not a regular file");
    const int probe = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) fail(errno);
    close(probe);
    existed_ = true;
  } else if (errno != ENOENT) {
    fail(errno);
  }

  folderFd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) fail(errno);

#if defined(O_TMPFILE)
  if (method == Method::kUnnamed) {
    fd_ = openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = "/proc/self/fd/" + std::to_string(fd_);
      if (access(temp_.c_str(), W_OK) == 0) {
        unnamed_ = true;
      } else {  // no /proc: the file could never be linked in
        close(fd_);
        fd_ = -1;
      }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      const int error = errno;
      close(folderFd_);
      fail(error);
    }
  }
#else
  (void)method;
#endif
  if (!unnamed_) {
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
      temp_ = (slash == std::string::npos ? "" : folder_ + "/") + HiddenName();
      // Never reuse a file that exists, ours or anybody's.
      fd_ = open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) {
        const int error = errno;
        close(folderFd_);
        fail(error);
      }
    }
    if (fd_ < 0) {
      close(folderFd_);
      throw InputError("cannot write " + path_ + ": no free temporary name");
    }
    SetPendingTemp(temp_);
  }
  if (existed_) {
    // The new file takes the old one's owner (where allowed) and permission bits.
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
      [[maybe_unused]] const int owned = fchown(fd_, st.st_uid, st.st_gid);
    }
    [[maybe_unused]] const int moded = fchmod(fd_, st.st_mode & 07777);
  }
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!committed_ && !unnamed_ && fd_ >= 0) unlink(temp_.c_str());
  if (fd_ >= 0) close(fd_);
  if (folderFd_ >= 0) close(folderFd_);
  if (!unnamed_) ClearPendingTemp();
}

std::FILE* OutputFile::Stream() {
  if (stream_ == nullptr) {
    const int fd = dup(fd_);
    stream_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (stream_ == nullptr) {
      const int error = errno;
      if (fd >= 0) close(fd);
      throw InputError("cannot write " + path_ + ": " + SystemError(error));
    }
  }
  return stream_;
}

void OutputFile::Commit() {
  const auto fail = [this](int error) {
    throw InputError("cannot write " + path_ + ": " + SystemError(error));
  };
  if (committed_) return;
  if (stream_ != nullptr) {
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int error = errno;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!flushed) fail(error);
    if (!closed) fail(errno);
  }
  const SignalsHeld held;
  if (unnamed_) {
    // Straight to the name when it is free: one step, nothing in between.
    if (!existed_ &&
        linkat(AT_FDCWD, temp_.c_str(), folderFd_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      committed_ = true;
      return;
    }
    if (!existed_ && errno != EEXIST) fail(errno);
    // Over an existing file: a complete file under a hidden name, renamed at once.
    std::string hidden;
    for (int attempt = 0; attempt < 16 && hidden.empty(); ++attempt) {
      const std::string candidate = HiddenName();
      if (linkat(AT_FDCWD, temp_.c_str(), folderFd_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        hidden = candidate;
      } else if (errno != EEXIST) {
        fail(errno);
      }
    }
    if (hidden.empty()) throw InputError("cannot write " + path_ + ": no free temporary name");
    if (renameat(folderFd_, hidden.c_str(), folderFd_, name_.c_str()) != 0) {
      const int error = errno;
      unlinkat(folderFd_, hidden.c_str(), 0);
      fail(error);
    }
    committed_ = true;
    return;
  }
  if (rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
  committed_ = true;
  ClearPendingTemp();
}

}  // namespace corvane::formats
