// The built corvane command run as a process of its own, with an argument vector (never through a
// shell) in a folder of its own, its standard output and error captured in files.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

std::string ReadText(const std::filesystem::path& path);

struct Launch {
  Launch(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {})
      : args(std::move(arguments)), env(std::move(environment)) {}

  std::vector<std::string> args;             // after the binary's name
  std::map<std::string, std::string> env;    // added to this process's environment
  std::string stdoutTo;                      // stdout into this file instead of the capture
  rlim_t fileSizeLimit = RLIM_INFINITY;      // RLIMIT_FSIZE of the child
  rlim_t addressSpaceLimit = RLIM_INFINITY;  // RLIMIT_AS of the child, in bytes
  bool asNobody = false;                     // run as user and group 65534
};

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;  // empty when stdout went to Launch::stdoutTo
  std::string err;
  long peakResidentKiB = 0;  // the most memory it held at once
};

// Starts the command in `folder`, its output into `capture` + ".out" and ".err". COLUMNS is left
// out of its environment, so that help is as wide as it is without a terminal, and so is OCIO,
// so that images are made as without a colour config unless a test gives one.
pid_t StartCorvane(const Launch& launch, const std::filesystem::path& folder,
                   const std::string& capture);

// The exit status of a started command, or 128 + the signal that ended it; `peakResidentKiB`, when
// given, gets the most memory it held at once.
int WaitFor(pid_t pid, long* peakResidentKiB = nullptr);

// Runs the command to its end and reads back what it printed.
Outcome RunCorvane(const Launch& launch, const std::filesystem::path& folder);

}  // namespace corvane::testing
