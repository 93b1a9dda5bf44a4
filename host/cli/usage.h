// How `corvane` speaks about its own command line: help wrapped to the terminal, --version, the
// exit statuses in every help, and one line for a command line it cannot take, with what a
// mistyped subcommand or option was probably meant to be.
#pragma once

#include <cstddef>
#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace corvane::cli {

// The exit statuses of `corvane`.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitBadInput = 1;  // the input was refused: a value, a file, the plug-in
inline constexpr int kExitBadUsage = 2;  // the command line itself is wrong

// Flushes standard output: false when anything written to it did not arrive (a full disk, a
// closed descriptor). The reason of the first failure is kept in `why` (empty when the system
// gave none), so that a later call still names it.
bool FlushStandardOutput(std::string& why);

// The width that help is wrapped to: $COLUMNS when it holds a number, else the width of the
// terminal on standard output, else 80.
std::size_t HelpWidth();

// `text` broken at spaces into lines of at most `width` characters (a longer word keeps a line
// of its own); line breaks already in it stay.
std::string Wrap(const std::string& text, std::size_t width);

// Help wrapped to HelpWidth() and --version, on the command's top-level app, before the
// subcommands are added (they take its help layout).
void SetUpUsage(CLI::App& app);

// The exit statuses at the foot of every help, once the subcommands are added.
void AddExitStatusFooters(CLI::App& app);

// Prints what a parse ended with (help, the version, or one line saying what is wrong with the
// command line) and answers the exit status.
int ReportParseResult(const CLI::App& app, const CLI::ParseError& error, int argc,
                      const char* const* argv);

}  // namespace corvane::cli
