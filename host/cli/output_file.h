// A file written to a temporary name beside its target and renamed into place when complete, so
// that a failure or an interruption never leaves a half-written file under the target's name.
#pragma once

#include <cstdio>
#include <string>

namespace corvane::cli {

// The file that becomes `path`: created empty at once (so an unwritable path fails before any
// work is done), filled through TempPath(), and renamed to `path` by Commit(). Until then `path`
// is untouched; a temporary file not committed is removed, also on SIGINT and SIGTERM.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& Path() const { return path_; }
  const std::string& TempPath() const { return temp_; }
  // The unfinished contents as a stream, opened on first use; Commit() closes it, and fails when
  // anything written through it did not reach the file.
  std::FILE* Stream();
  void Commit();

 private:
  std::string path_;
  std::string temp_;
  std::FILE* stream_ = nullptr;
  bool committed_ = false;
};

}  // namespace corvane::cli
