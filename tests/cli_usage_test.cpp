// How the corvane command treats its own command line, through the built binary: the version,
// help that names `corvane` and fits the width, "did you mean", relative plug-in paths and the
// exit statuses. Built only with the command (tests/CMakeLists.txt).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corvane_version.h"
#include "support/corvane_process.h"
#include "support/suggest.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Splits at newlines and keeps blank lines as empty strings, but the newline that ends the text
// adds no extra entry: "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits at runs of any whitespace, so indentation and line breaks vanish. Two texts that differ
// only in where they wrap give equal lists.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Used for failure messages only. Arguments are joined without quoting, so one that contains a
// space reads like two.
std::string Shown(const std::vector<std::string>& args) {
  std::string text = "corvane";
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

// Gives each test its own empty folder and runs the command there, so relative paths in the
// arguments resolve inside it and whatever a command writes can be found or shown to be absent.
class CliUsage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static because gtest builds a new fixture object for every test, and a plain member would
    // start at 0 each time. The counter separates tests within one process, the process id
    // separates test processes running at once.
    static std::atomic<int> counter{0};
    folder_ = fs::temp_directory_path() /
              ("corvane_usage_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(folder_);
  }
  // gtest calls this after a fatal ASSERT too, so a failed test leaves no folder behind.
  void TearDown() override { fs::remove_all(folder_); }

  Outcome Corvane(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) {
    return RunCorvane({args, env}, folder_);
  }

  fs::path folder_;
};

// ---- Suggestions -----------------------------------------------------------------------------

TEST(CliSuggest, EditDistanceCountsSwapsAsOneAndIgnoresCase) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  // "redner" to "render" swaps d and n, which is 1 here but would be 2 as two replacements.
  // "CORVANE_GAMA" needs one added letter once case is ignored. "kitten" to "sitting" takes k to
  // s, e to i and a final g: 3.
  for (const Case& c :
       {Case{"", "", 0}, Case{"", "abc", 3}, Case{"render", "render", 0},
        Case{"rendr", "render", 1}, Case{"redner", "render", 1}, Case{"RENDER", "render", 0},
        Case{"CORVANE_GAMA", "corvane_gamma", 1}, Case{"ENABEL", "ENABLE", 1}, Case{"ab", "ba", 1},
        Case{"sizes", "size", 1}, Case{"kitten", "sitting", 3}}) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The distance must be the same in both directions, so additions and removals have to cost
    // alike.
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

// Pins the cutoff by example. What is allowed grows with the length of the name: two edits are too
// many for a five-letter word, yet are accepted between twelve-letter names further down.
TEST(CliSuggest, OnlyCloseNamesAreSuggestedNearestFirst) {
  const std::vector<std::string> commands = {"render", "describe", "press", "info", "serve"};
  EXPECT_EQ(Suggestions("rendr", commands), std::vector<std::string>{"render"});
  // Case is ignored when comparing, but the suggestion comes back in the candidate's own spelling.
  EXPECT_EQ(Suggestions("RENDER", commands), std::vector<std::string>{"render"});
  EXPECT_EQ(Suggestions("serv", commands), std::vector<std::string>{"serve"});
  EXPECT_TRUE(Suggestions("frobnicate", commands).empty());
  // One wrong letter in a short name is a third of it; two are too many.
  EXPECT_TRUE(Suggestions("x", {"o"}).empty());
  // Against "press" the third and fifth letters differ, so the distance is 2 in five letters.
  EXPECT_TRUE(Suggestions("prxsx", commands).empty());
  // Far from anything long and similar-sounding.
  EXPECT_TRUE(
      Suggestions("ROTATION", {"CORVANE_SATURATION", "CORVANE_GAMMA", "SATURATION", "GAMMA"})
          .empty());
  // Nearest first, ties in the candidates' order, at most `count`.
  EXPECT_EQ(Suggestions("RING3_ENABEL", {"RING1_ENABLE", "RING2_ENABLE", "RING3_ENABLE"}),
            (std::vector<std::string>{"RING3_ENABLE", "RING1_ENABLE", "RING2_ENABLE"}));
  // RING3_ENABLE is one swap away. The other two also differ in the digit, so both are at distance
  // 2 and keep their given order; a count of 2 then drops RING2_ENABLE.
  EXPECT_EQ(Suggestions("RING3_ENABEL", {"RING1_ENABLE", "RING2_ENABLE", "RING3_ENABLE"}, 2),
            (std::vector<std::string>{"RING3_ENABLE", "RING1_ENABLE"}));
  // No suggestions give an empty string, and otherwise the text brings its own "; ", so a message
  // can append the result without checking for either.
  EXPECT_EQ(DidYouMean({}), "");
  EXPECT_EQ(DidYouMean({"a"}), "; did you mean a?");
  EXPECT_EQ(DidYouMean({"a", "b", "c"}), "; did you mean a, b or c?");
}

// ---- The command line ------------------------------------------------------------------------

TEST_F(CliUsage, VersionIsTheProjectsAndTheAboutTextsVersion) {
  // The option has to work both on its own and after a subcommand, with identical output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"render", "--version"}}) {
    const Outcome run = Corvane(args);
    EXPECT_EQ(run.status, 0) << Shown(args);
    EXPECT_EQ(run.out, "corvane " CORVANE_VERSION "\n") << Shown(args);
    EXPECT_EQ(run.err, "") << Shown(args);
  }
  const Outcome about = Corvane({"press", "about"});
  ASSERT_EQ(about.status, 0) << about.err;
  // The newline is part of the match, so a longer version that merely starts with this one does
  // not pass.
  EXPECT_THAT(about.out, HasSubstr("| Version " CORVANE_VERSION "\n"));
  EXPECT_TRUE(fs::is_empty(folder_));
}

// Every line fits `width`, but for what cannot be broken: a single word, an option's name with
// its value, or an indented example.
void ExpectFits(const std::string& help, std::size_t width, const std::string& what) {
  for (const std::string& line : Lines(help)) {
    // Length is counted in bytes, and a line of exactly `width` passes.
    if (line.size() <= width || Words(line).size() == 1) continue;
    // rfind with position 0 can match only at the start, so this is a prefix test. Deeper-indented
    // continuation lines of a description are not excused and must wrap.
    EXPECT_TRUE(line.rfind("  -", 0) == 0 || line.rfind("  corvane ", 0) == 0)
        << what << " at width " << width << ": " << line;
  }
}

std::size_t Longest(const std::string& text) {
  std::size_t longest = 0;
  for (const std::string& line : Lines(text)) longest = std::max(longest, line.size());
  return longest;
}

TEST_F(CliUsage, HelpNamesTheCommandAndWrapsToTheWidth) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"render", "--help"},
        std::vector<std::string>{"describe", "--help"}, std::vector<std::string>{"press", "-h"},
        std::vector<std::string>{"info", "--help"}, std::vector<std::string>{"serve", "--help"}}) {
    SCOPED_TRACE(Shown(args));
    // Not a terminal and no COLUMNS: 80.
    const Outcome plain = Corvane(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // When the first argument is an option there is no subcommand to name: {"--help"} expects
    // "Usage: corvane [", {"render", "--help"} expects "Usage: corvane render [".
    const std::string usage = "Usage: corvane" + (args[0][0] == '-' ? "" : " " + args[0]) + " [";
    EXPECT_THAT(plain.out, HasSubstr("\n" + usage));
    EXPECT_THAT(plain.out, Not(HasSubstr(CORVANE_CLI_PATH " ")));
    EXPECT_THAT(plain.out, HasSubstr("Exit status: 0 success; 1 bad input"));
    ExpectFits(plain.out, 80, "no terminal");

    for (const std::size_t width : {50, 64, 100, 160}) {
      const Outcome run = Corvane(args, {{"COLUMNS", std::to_string(width)}});
      ASSERT_EQ(run.status, 0) << run.err;
      ExpectFits(run.out, width, "COLUMNS");
      // The same text, only broken elsewhere.
      EXPECT_EQ(Words(run.out), Words(plain.out)) << width;
    }
  }
  // The width is used, not merely respected: wider help has longer lines.
  const std::string narrow = Corvane({"render", "--help"}, {{"COLUMNS", "50"}}).out;
  const std::string wide = Corvane({"render", "--help"}, {{"COLUMNS", "160"}}).out;
  // Output stuck at 80 columns would pass ExpectFits at 160; this check is what catches it.
  EXPECT_GT(Longest(wide), 100u);
  EXPECT_GT(Lines(narrow).size(), Lines(wide).size());
  // A COLUMNS that is no width is ignored.
  EXPECT_EQ(Corvane({"render", "--help"}, {{"COLUMNS", "wide"}}).out,
            Corvane({"render", "--help"}).out);
}

// Help says what each option takes in its own words: none of the parser's type names, checks,
// defaults glued to the option, exclusions or REQUIRED marks.
TEST_F(CliUsage, HelpHasNoParserNoise) {
  for (const char* command : {"render", "describe", "press", "info", "serve", "manual"}) {
    SCOPED_TRACE(command);
    const Outcome run = Corvane({command, "--help"});
    ASSERT_EQ(run.status, 0) << run.err;
    // These are matched case-sensitively anywhere in the output, so an option's description cannot
    // contain them either. The space in " INT" lets a word such as "PRINT" through.
    for (const char* noise : {" INT", "INT:", "FLOAT", "TEXT", " in [", "REQUIRED", "Excludes",
                              "Needs", "IMAGE IMAGE", "BUTTON BUTTON", "=0", "{"}) {
      EXPECT_THAT(run.out, Not(HasSubstr(noise))) << noise;
    }
  }
  const std::string render = Corvane({"render", "--help"}).out;
  // --depth's default differs by format, and the help says both.
  std::string flat;
  // Rejoins the wrapped words with single spaces, so the sentence below matches wherever the help
  // happens to break it.
  for (const std::string& word : Words(render)) flat += word + " ";
  EXPECT_THAT(flat, HasSubstr("for a PNG 8 (the default) or 16, for an EXR 32 (float, the "
                              "default) or 16 (half)"));
}

TEST_F(CliUsage, MisspeltNamesGetWhatWasMeant) {
  struct Case {
    std::vector<std::string> args;
    // Without the leading "corvane: " and the final newline, which the loop adds.
    std::string message;  // the whole line
  };
  // x.so does not exist in the empty folder, yet the misspelt subcommand is what gets reported, so
  // names are checked before the plug-in is loaded. The "render" after --sizes must not be taken
  // for a second subcommand, and --sizes=512 is reported without its value. An option that only
  // another subcommand has, like --size for describe, gets no suggestion.
  const std::vector<Case> cases = {
      {{"rendr"}, "unknown subcommand \"rendr\"; did you mean render? (see --help)"},
      {{"--plugin", "x.so", "Describe"},
       "unknown subcommand \"Describe\"; did you mean describe? (see --help)"},
      {{"frobnicate"},
       "unknown subcommand \"frobnicate\"; expected render, describe, press, info, serve or "
       "manual (see --help)"},
      {{}, "a subcommand is needed: render, describe, press, info, serve or manual (see --help)"},
      {{"render", "--sizes", "512"},
       "render: unknown option \"--sizes\"; did you mean --size? (see corvane render --help)"},
      {{"render", "--sizes", "render"},
       "render: unknown option \"--sizes\"; did you mean --size? (see corvane render --help)"},
      {{"render", "--sizes=512"},
       "render: unknown option \"--sizes\"; did you mean --size? (see corvane render --help)"},
      {{"render", "--plugn", "x.so"},
       "render: unknown option \"--plugn\"; did you mean --plugin? (see corvane render --help)"},
      {{"describe", "--jsn"},
       "describe: unknown option \"--jsn\"; did you mean --json? (see corvane describe --help)"},
      {{"describe", "--size", "8"},
       "describe: unknown option \"--size\" (see corvane describe --help)"},
      {{"render", "-x"}, "render: unknown option \"-x\" (see corvane render --help)"},
      {{"--verison"}, "unknown option \"--verison\"; did you mean --version? (see --help)"},
  };
  for (const Case& c : cases) {
    const Outcome run = Corvane(c.args);
    EXPECT_EQ(run.status, 2) << Shown(c.args);
    EXPECT_EQ(run.err, "corvane: " + c.message + "\n") << Shown(c.args);
    EXPECT_EQ(run.out, "") << Shown(c.args);
  }
  // The render cases must fail before they write an image.
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(CliUsage, RelativePluginPathsLoadFromTheCurrentFolder) {
  const fs::path built = fs::path(CORVANE_PLUGIN_PATH);
  const std::string name = built.filename().string();
  // Copies the whole folder, since the library needs "res" beside it. The removal further down
  // then touches only this copy.
  fs::copy(built.parent_path(), folder_ / "lib", fs::copy_options::recursive);
  struct Case {
    std::string where;  // relative to the test's folder
    std::string plugin;
  };
  // The bare name is a case of its own because dlopen looks up a name without a slash in the
  // library search path, not in the current folder.
  for (const Case& c : {Case{"lib", name}, Case{"lib", "./" + name}, Case{".", "lib/" + name},
                        Case{"lib/res", "../" + name}}) {
    // Calls RunCorvane directly because the fixture's helper always runs in folder_ itself.
    const Outcome run = RunCorvane({{"--plugin", c.plugin, "info"}}, folder_ / c.where);
    EXPECT_EQ(run.status, 0) << c.where << ": " << c.plugin << ": " << run.err;
    // The plug-in is reported as it was typed, not as a resolved path.
    EXPECT_THAT(run.out, StartsWith("plug-in " + c.plugin + " (module ")) << c.plugin;
  }
  const Outcome render =
      RunCorvane({{"--plugin", name, "render", "--size", "4x4", "-o", "out.png"}}, folder_ / "lib");
  EXPECT_EQ(render.status, 0) << render.err;
  EXPECT_TRUE(fs::is_regular_file(folder_ / "lib" / "out.png"));

  // Without its resources beside it, the error says where they belong.
  fs::remove_all(folder_ / "lib" / "res");
  const Outcome bare = RunCorvane({{"--plugin", name, "info"}}, folder_ / "lib");
  EXPECT_EQ(bare.status, 1);
  // The message holds the path with symbolic links resolved, and the temporary folder may lie
  // behind one. canonical fails on a path that does not exist, so it is applied to "lib" and the
  // removed "res" is appended afterwards.
  EXPECT_EQ(bare.err, "corvane: " + name +
                          ": could not load its resources: its \"res\" folder must sit beside the "
                          "library (there is no " +
                          (fs::canonical(folder_ / "lib") / "res").string() + ")\n");
}

// Status 2 means the command line itself could not be understood, 1 that it was understood but
// what it asked for failed.
TEST_F(CliUsage, ExitStatusesSayWhatWentWrong) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // A missing value, a --threads that is no number and a --depth of 12 give 2, while a bad name or
  // value inside --set gives 1, as do a missing scene and an output ending in .tiff. The serve
  // cases all end in an error, so each run finishes by itself.
  const std::vector<Case> cases = {
      {{"--version"}, 0},
      {{"--help"}, 0},
      {{}, 2},
      {{"rendr"}, 2},
      {{"--plugin"}, 2},
      {{"--plugin", "none.so", "info"}, 1},
      {{"render", "--size", "4x4", "-o", "a.png"}, 0},
      {{"render", "--size", "4x4", "--set", "CORVANE_NOPE=1"}, 1},
      {{"render", "--size", "4x4", "-o", "a.tiff"}, 1},
      {{"render", "--size", "4x4", "--scene", "none.json"}, 1},
      {{"render", "--size"}, 2},
      {{"render", "--threads", "many"}, 2},
      {{"render", "--depth", "12"}, 2},
      {{"describe", "--set", "CORVANE_GAMMA=2"}, 0},
      {{"describe", "--set", "CORVANE_GAMMA=x"}, 1},
      {{"describe", "--jsn"}, 2},
      {{"press", "about"}, 0},
      {{"press", "setup", "--shader", "nobody"}, 1},
      {{"press"}, 2},
      {{"press", "explode"}, 2},
      {{"info"}, 0},
      {{"info", "--bogus"}, 2},
      {{"serve", "--set", "CORVANE_NOPE=1", "--port", "0"}, 1},
      {{"serve", "--port", "x"}, 2},
  };
  for (const Case& c : cases) {
    const Outcome run = Corvane(c.args);
    EXPECT_EQ(run.status, c.status) << Shown(c.args) << "\n" << run.err;
    if (c.status != 0) {
      EXPECT_THAT(run.err, StartsWith("corvane: ")) << Shown(c.args);
      // Exactly one newline means a failure is a single line, with no usage text after it.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << Shown(c.args) << run.err;
    }
  }
}

}  // namespace
}  // namespace corvane::testing
