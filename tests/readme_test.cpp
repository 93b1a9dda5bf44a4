// The README's examples run as written, from a folder laid out as a fresh clone: every
// `corvane` line of its code blocks (the workbench's `serve` started and stopped again), with
// the `export` and `unset` lines around them; and its scene example is doc/my_scene.json.
#if defined(CORVANE_CLI_PATH)

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/corvane_process.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = CORVANE_SOURCE_DIR;

// `line` split as a POSIX shell splits a simple command: words apart at blanks, quotes kept
// together, $PWD replaced, and a comment (# after a blank) left out.
std::vector<std::string> ShellWords(const std::string& line, const std::string& pwd) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '#' && !inWord) {
      break;
    } else if (line.compare(i, 4, "$PWD") == 0) {
      word += pwd;
      i += 3;
      inWord = true;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

TEST(Readme, ExamplesRunAsWritten) {
  std::ifstream in(kSource / "README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();

  // The scene example is the file the examples read.
  const std::size_t open = readme.find("```json\n");
  ASSERT_NE(open, std::string::npos);
  const std::size_t close = readme.find("```", open + 8);
  std::ifstream shipped(kSource / "doc" / "my_scene.json");
  EXPECT_EQ(nlohmann::json::parse(readme.substr(open + 8, close - open - 8)),
            nlohmann::json::parse(shipped));

  const fs::path clone = fs::temp_directory_path() / ("corvane_readme_" + std::to_string(getpid()));
  fs::remove_all(clone);
  fs::create_directories(clone);
  for (const char* folder : {"doc", "tests"})
    fs::create_directory_symlink(kSource / folder, clone / folder);

  std::map<std::string, std::string> environment;
  std::istringstream lines(readme);
  int run = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("    ", 0) != 0) continue;  // only code blocks
    std::vector<std::string> words = ShellWords(line, clone.string());
    if (words.empty() || line.find("[--") != std::string::npos) continue;  // a synopsis
    if (words[0] == "export" && words.size() == 2 && words[1].find('=') != std::string::npos) {
      const std::size_t equals = words[1].find('=');
      environment[words[1].substr(0, equals)] = words[1].substr(equals + 1);
      continue;
    }
    if (words[0] == "unset" && words.size() == 2) {
      environment.erase(words[1]);
      continue;
    }
    std::map<std::string, std::string> env = environment;
    while (!words.empty() && words[0].find('=') != std::string::npos && words[0] != "corvane") {
      const std::size_t equals = words[0].find('=');
      env[words[0].substr(0, equals)] = words[0].substr(equals + 1);
      words.erase(words.begin());
    }
    if (words.empty() || words[0] != "corvane") continue;
    words.erase(words.begin());
    SCOPED_TRACE(line);
    ++run;
    if (words[0] == "serve") {
      // Started, serving, and stopped by SIGTERM with status 0.
      const pid_t pid = StartCorvane(Launch(words, env), clone, (clone / "serve").string());
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      std::string said;
      while (said.find(" is at http://") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        said = ReadText(clone / "serve.out");
      }
      EXPECT_THAT(said, ::testing::HasSubstr("the workbench is at http://127.0.0.1:"));
      kill(pid, SIGTERM);
      EXPECT_EQ(WaitFor(pid), 0) << ReadText(clone / "serve.err");
      continue;
    }
    const Outcome outcome = RunCorvane(Launch(words, env), clone);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }
  // The examples were found at all.
  EXPECT_GT(run, 10);
  fs::remove_all(clone);
}

}  // namespace
}  // namespace corvane::testing

#endif
