/*
 * Runs the command as a child process and gathers its status, peak memory and output. RunCorvane
 * picks a unique capture name, StartCorvane forks and execs with output sent to files, and WaitFor
 * reaps the child; only then are the files read and removed. A caller using StartCorvane directly
 * has to reap the child and remove the capture files itself.
 */
#include "support/corvane_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string_view>

extern char** environ;

namespace corvane::testing {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t StartCorvane(const Launch& launch, const fs::path& folder, const std::string& capture) {
  std::vector<std::string> args = launch.args;
  args.insert(args.begin(), CORVANE_CLI_PATH);
  // These pointers lead into the strings of args, which must stay unchanged until execve; the
  // closing null marks the end of the array.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  for (char** item = environ; *item != nullptr; ++item) {
    // A colour config of the person running the tests would change every display image.
    const std::string_view variable(*item);
    if (variable.substr(0, 8) != "COLUMNS=" && variable.substr(0, 5) != "OCIO=") {
      variables.emplace_back(*item);
    }
  }
  // Added after the filter, so a test can still pass its own COLUMNS or OCIO.
  for (const auto& [name, value] : launch.env) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  // Built before the fork, because making strings allocates, which is not async-signal-safe in the
  // child.
  const std::string out = launch.stdoutTo.empty() ? capture + ".out" : launch.stdoutTo;
  const std::string err = capture + ".err";
  const std::string dir = folder.string();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened before chdir, so a relative stdoutTo is resolved against the test's own
    // folder, not the child's.
    if (o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    close(o);
    close(e);
    const struct rlimit limit = {launch.fileSizeLimit, launch.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    const struct rlimit space = {launch.addressSpaceLimit, launch.addressSpaceLimit};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(127);
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (launch.asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid, long* peakResidentKiB) {
  int status = 0;
  struct rusage usage {};
  if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  if (peakResidentKiB != nullptr) *peakResidentKiB = usage.ru_maxrss;
  // A child ended by SIGKILL (9) gives 137; -1 means the fork or the wait failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Outcome RunCorvane(const Launch& launch, const fs::path& folder) {
  // With the process ID, this keeps capture names apart between threads and between test processes
  // running at once.
  static std::atomic<int> counter{0};
  const std::string capture =
      (fs::temp_directory_path() /
       ("corvane_capture_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
          .string();
  Outcome run;
  run.status = WaitFor(StartCorvane(launch, folder, capture), &run.peakResidentKiB);
  if (launch.stdoutTo.empty()) {
    run.out = ReadText(capture + ".out");
    fs::remove(capture + ".out");
  }
  run.err = ReadText(capture + ".err");
  fs::remove(capture + ".err");
  return run;
}

}  // namespace corvane::testing
