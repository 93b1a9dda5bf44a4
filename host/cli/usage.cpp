// Help layout, --version, exit statuses and usage errors of `corvane`.
#include "cli/usage.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "corvane_version.h"
#include "support/suggest.h"

namespace corvane::cli {

bool FlushStandardOutput(std::string& why) {
  static std::string first;  // the reason of the first failure, kept for later calls
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed && first.empty()) first = std::strerror(errno);
  why = first;
  return flushed && std::ferror(stdout) == 0;
}

namespace {

// Used when neither COLUMNS nor a terminal gives a width.
constexpr std::size_t kDefaultWidth = 80;
// Descriptions beside the option column never get narrower than this, however narrow the
// terminal.
constexpr std::size_t kNarrowestDescription = 20;

// Kept free of line breaks because Wrap folds it to the width in use. The numbers must agree with
// the kExit constants that ReportParseResult returns.
constexpr const char* kExitStatuses =
    "Exit status: 0 success; 1 bad input (a parameter, value, scene file, plug-in or output file "
    "refused); 2 bad usage (an unknown subcommand or option, an option value missing or "
    "malformed).";

// Lays help out as CLI11 does, with every text wrapped to the width.
class WrappingFormatter : public CLI::Formatter {
 public:
  explicit WrappingFormatter(std::size_t width) : width_(width) {}

  std::string make_description(const CLI::App* app) const override {
    return Wrap(Formatter::make_description(app), width_);
  }
  std::string make_footer(const CLI::App* app) const override {
    return Wrap(Formatter::make_footer(app), width_);
  }
  std::string make_option_desc(const CLI::Option* option) const override {
    std::string text = option->get_description();
    const std::string fallback = option->get_default_str();
    if (!fallback.empty() && text.find("default") == std::string::npos) {
      text += " (default " + fallback + ")";
    }
    return Wrap(text, DescriptionWidth());
  }
  // The value's name alone: no checks, defaults or exclusions in the parser's words (the
  // description says them).
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_type_size() == 0) return "";
    std::string name = option->get_type_name();
    name = name.substr(0, name.find(':'));
    return name.empty() ? "" : " " + name;
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true),
                             Wrap(sub->get_description(), DescriptionWidth()), get_column_width());
    return out.str();
  }

 private:
  // Taking the maximum before subtracting keeps the unsigned result from wrapping round on a
  // narrow terminal. With a column of 30, a width of 80 leaves 50, while a width of 40 gives
  // max(40, 50) - 30 = 20.
  std::size_t DescriptionWidth() const {
    return std::max(width_, get_column_width() + kNarrowestDescription) - get_column_width();
  }

  std::size_t width_;
};

// "render, describe, press or info".
std::string NamesOf(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  // The filter that accepts everything matters: without one, get_subcommands returns just the
  // subcommands found on the command line.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

// Every option name `app` takes, without its dashes, and with them.
void AddOptionNames(const CLI::App& app, std::vector<std::string>& bare,
                    std::vector<std::string>& dashed) {
  // The two lists grow in step, so an index found in `bare` also fits `dashed`; Explain relies on
  // this.
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      bare.push_back(name);
      dashed.push_back("--" + name);
    }
    for (const std::string& name : option->get_snames()) {
      bare.push_back(name);
      dashed.push_back("-" + name);
    }
  }
}

// The argument CLI11 could not place first on the command line, or "" when there is none.
std::string FirstStrayArgument(const CLI::App& app, const CLI::App* sub, int argc,
                               const char* const* argv) {
  // The leftovers of the two parsers are simply joined, so their order says nothing about which
  // came first. Walking argv below restores the order in which they were typed.
  std::vector<std::string> stray = app.remaining();
  if (sub != nullptr) {
    const std::vector<std::string> more = sub->remaining();
    stray.insert(stray.end(), more.begin(), more.end());
  }
  // Without a subcommand there is no name to step over, so the search starts as if it had been
  // seen.
  bool subcommandSeen = sub == nullptr;
  for (int i = 1; i < argc; ++i) {
    // The subcommand's own name, not a stray one of the same spelling further on.
    if (!subcommandSeen && sub->check_name(argv[i])) {
      subcommandSeen = true;
      continue;
    }
    if (std::find(stray.begin(), stray.end(), argv[i]) != stray.end()) return argv[i];
  }
  return "";
}

// What is wrong with the command line, in one line without the "corvane: " and the pointer to
// the help.
std::string Explain(const CLI::App& app, const CLI::App* sub, const CLI::ParseError& error,
                    int argc, const char* const* argv) {
  const std::string stray = FirstStrayArgument(app, sub, argc, argv);
  if (!stray.empty() && stray[0] == '-' && stray != "-") {
    const std::string name = stray.substr(0, stray.find('='));
    std::vector<std::string> bare;
    std::vector<std::string> dashed;
    // Options of `corvane` itself are taken after a subcommand too.
    if (sub != nullptr) AddOptionNames(*sub, bare, dashed);
    AddOptionNames(app, bare, dashed);
    std::vector<std::string> suggestions;
    const std::size_t letters = std::min(name.find_first_not_of('-'), name.size());
    for (const std::string& close : Suggestions(name.substr(letters), bare)) {
      suggestions.push_back(dashed[static_cast<std::size_t>(
          std::find(bare.begin(), bare.end(), close) - bare.begin())]);
    }
    return (sub != nullptr ? sub->get_name() + ": " : "") + "unknown option \"" + name + "\"" +
           DidYouMean(suggestions);
  }
  if (sub == nullptr && (!stray.empty() || argc == 1 || error.get_name() == "RequiredError")) {
    const std::vector<std::string> names = SubcommandNames(app);
    if (stray.empty()) return "a subcommand is needed: " + NamesOf(names);
    const std::string meant = DidYouMean(Suggestions(stray, names));
    return "unknown subcommand \"" + stray + "\"" +
           (meant.empty() ? "; expected " + NamesOf(names) : meant);
  }
  // A check whose message names the option itself ("--size: --size 0x64: ...") says it once.
  std::string message = error.what();
  const std::size_t colon = message.find(": ");
  if (colon != std::string::npos) {
    const std::string name = message.substr(0, colon);
    std::string rest = message.substr(colon + 2);
    if (rest.rfind(name + " ", 0) == 0 || rest.rfind(name + ":", 0) == 0) return rest;
  }
  return message;
}

}  // namespace

std::size_t HelpWidth() {
  if (const char* columns = std::getenv("COLUMNS")) {
    const std::string_view text(columns);
    std::size_t width = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), width);
    // The whole of COLUMNS must be a positive number: "120" is taken, while "", "0", "120x" or an
    // overflowing value falls through to the terminal.
    if (ec == std::errc() && end == text.data() + text.size() && width > 0) return width;
  }
#if defined(TIOCGWINSZ)
  winsize size{};
  // Output sent to a pipe or file skips the query and gets the default width. A terminal that
  // reports 0 columns is treated as unknown.
  if (isatty(STDOUT_FILENO) != 0 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
      size.ws_col > 0) {
    return size.ws_col;
  }
#endif
  return kDefaultWidth;
}

// Folds each line of the text on its own, so existing line breaks stay, while runs of blanks
// between words shrink to one. At width 10, "render the scene" breaks after "the": 6 + 1 + 3 = 10
// still fits, but 10 + 1 + 5 does not.
std::string Wrap(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line(text.data() + start, end - start);
    // An indented line (an example command) is kept whole, to be copied as it stands.
    if (line.empty() || line[0] == ' ') {
      out += line;
    } else {
      std::size_t length = 0;
      std::istringstream words{std::string(line)};
      for (std::string word; words >> word;) {
        // The length > 0 test lets a word longer than the width stand whole on its own line,
        // without an empty line before it.
        if (length > 0 && length + 1 + word.size() > width) {
          out += '\n';
          length = 0;
        } else if (length > 0) {
          out += ' ';
          ++length;
        }
        out += word;
        length += word.size();
      }
    }
    // Leaving before the newline is added means the result ends in one only if the text did.
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

void SetUpUsage(CLI::App& app) {
  auto formatter = std::make_shared<WrappingFormatter>(HelpWidth());
  // A required argument's help says what it takes; the parser's own word adds nothing.
  formatter->label("REQUIRED", "");
  app.formatter(formatter);
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_version_flag("--version", "corvane " CORVANE_VERSION, "print the version and exit");
}

// Call this once, after every subcommand has been added and has set its own footer. A footer set
// later would replace the exit statuses, and a second call would append them again.
void AddExitStatusFooters(CLI::App& app) {
  app.footer(kExitStatuses);
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    const std::string footer = sub->get_footer();
    sub->footer(footer.empty() ? kExitStatuses : footer + "\n\n" + kExitStatuses);
  }
}

int ReportParseResult(const CLI::App& app, const CLI::ParseError& error, int argc,
                      const char* const* argv) {
  // CLI11 reports --help and --version as parse errors with exit code 0; app.exit prints the text
  // they ask for.
  if (error.get_exit_code() == 0) return app.exit(error) == 0 ? kExitSuccess : kExitBadUsage;
  const std::vector<CLI::App*>& chosen = app.get_subcommands();
  const CLI::App* sub = chosen.empty() ? nullptr : chosen.front();
  const std::string help = sub != nullptr ? "corvane " + sub->get_name() + " --help" : "--help";
  std::cerr << "corvane: " << Explain(app, sub, error, argc, argv) << " (see " << help << ")\n";
  // Every real usage error ends in this one status, whatever code CLI11 gives it.
  return kExitBadUsage;
}

}  // namespace corvane::cli
