// A file that appears under its name only when it is complete, so that a failure or an
// interruption, a kill included, never leaves a partial file under the target's name or any
// other.
#pragma once

#include <cstdio>
#include <string>

namespace corvane::formats {

// The file that becomes `path`. The constructor checks the target as opening it for writing
// would (an unwritable file or folder fails before any work is done) and makes the unfinished
// file; Commit() puts it in place. Until then `path` is untouched.
//
// On Linux the unfinished file has no name at all (O_TMPFILE in the target's folder): whatever
// ends the process, nothing is left. Commit links it in: straight to the target's name when
// there is no file there, else to a short hidden name that is at once renamed over the target,
// with signals held off in between. Elsewhere, or where the file system has no unnamed files,
// it is a hidden file beside the target, removed if not committed (also on SIGINT, SIGTERM,
// SIGHUP, SIGPIPE and SIGXFSZ) and renamed over the target by Commit.
//
// A symbolic link as `path` is written through: the file it points at is replaced and the link
// stays. An existing target keeps its permission bits (and, for root, its owner). Anything but
// a regular file or a link to one is refused.
class OutputFile {
 public:
  enum class Method {
    kUnnamed,  // an unnamed file where the system has them, else a named one
    kNamed,    // a hidden file beside the target
  };

  explicit OutputFile(std::string path, Method method = Method::kUnnamed);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The path as given.
  const std::string& Path() const { return path_; }
  // A path that opens the unfinished file for writing (a /proc/self/fd path for an unnamed
  // file). Open it with truncation or write through Stream(), not both.
  const std::string& TempPath() const { return temp_; }
  // The unfinished file as a stream, opened on first use; Commit() closes it, and fails when
  // anything written through it did not reach the file.
  std::FILE* Stream();
  void Commit();

  // Whether the unfinished file has no name (for tests).
  bool Unnamed() const { return unnamed_; }

 private:
  std::string path_;
  std::string target_;  // path_ with symbolic links followed
  std::string folder_;  // the target's folder
  std::string name_;    // the target's name in it
  std::string temp_;
  int fd_ = -1;
  int folderFd_ = -1;
  bool unnamed_ = false;
  bool existed_ = false;  // a file was at the target when we began
  std::FILE* stream_ = nullptr;
  bool committed_ = false;
};

}  // namespace corvane::formats
