// corvane manual: the help document made from the plug-in.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/display_options.h"
#include "cli/option_checks.h"
#include "corvane/host/worker_pool.h"
#include "manual/manual.h"
#include "manual/manual_text.h"
#include "support/doing.h"
#include "support/input_error.h"
#include "support/read_file.h"

namespace corvane::cli {

namespace {

// The prose and style of a manual are read up to this size; the built-in ones are a few KiB.
constexpr std::size_t kProseFileLimit = std::size_t{4} << 20;

struct ManualArgs {
  std::string output = "corvaneshader.pdf";
  std::string text;   // another prose file, or empty for the built-in one
  std::string style;  // another style file, or empty for the built-in one
  double dpi = 144.0;
  int threads = 0;
  bool timings = false;
  DisplayArgs display;
};

int RunManual(const ManualArgs& args, const CommandContext& context) {
  // Every thread the command starts comes from the pool, so this bounds them all.
  host::WorkerPool::Shared().SetLimit(args.threads);
  // Created now so that an unwritable path fails before the plug-in is even loaded.
  formats::OutputFile output(args.output);
  manual::ManualOptions options;
  options.plugin = context.plugin;
  options.dpi = args.dpi;
  options.threads = args.threads;
  options.display = ResolveDisplay(args.display);
  std::string prose;
  if (args.text.empty()) {
    options.text = manual::BuiltInManualText();
    options.source = "corvaneshader.md";
  } else {
    prose = ReadBoundedFile(args.text, kProseFileLimit, "prose file");
    options.text = prose;
    options.source = args.text;
  }
  std::string style;
  if (!args.style.empty()) {
    style = ReadBoundedFile(args.style, kProseFileLimit, "style file");
    options.style = style;
    options.styleSource = args.style;
  }
  const Doing making("making the help document " + args.output);
  const manual::ManualStats stats = manual::WriteManual(options, output);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - context.programStart)
          .count();
  std::printf("%s: %d pages, version %s, %d pictures (%.1f M samples) rendered in %.3f s\n",
              args.output.c_str(), stats.pages, stats.version.c_str(), stats.pictures,
              static_cast<double>(stats.samples) / 1e6, stats.renderSeconds);
  if (args.timings) {
    std::printf("timings: sampling %.3f s, renders %.3f s, wall %.3f s\n", stats.sampleSeconds,
                stats.renderSeconds, wall);
  }
  return 0;
}

}  // namespace

Command AddManualCommand(CLI::App& parent) {
  auto args = std::make_shared<ManualArgs>();
  CLI::App* command = parent.add_subcommand(
      "manual", "write the help document (PDF) with pictures rendered by the plug-in");
  command->add_option("-o,--output", args->output, "the PDF file to write")
      ->type_name("FILE")
      ->check(NonEmpty("a file name"))
      ->capture_default_str();
  command->add_option("--text", args->text, "the prose to lay out instead of the built-in text")
      ->type_name("FILE")
      ->check(NonEmpty("a file name"));
  command
      ->add_option("--style", args->style,
                   "the page, fonts and greys to use instead of the built-in style file")
      ->type_name("FILE")
      ->check(NonEmpty("a file name"));
  command
      ->add_option("--dpi", args->dpi,
                   "pixels per inch of the pictures, at the size the page shows them, 18 to 600")
      ->type_name("DPI")
      ->check(CLI::Range(18.0, 600.0))
      ->capture_default_str();
  command->add_option("--threads", args->threads, "render threads (0: every core)")
      ->type_name("N")
      ->check(WholeNumber(0, 4096))
      ->capture_default_str();
  AddDisplayOptions(*command, args->display, false);
  command->add_flag("--timings", args->timings,
                    "print the time the renders and the whole run took");
  command->footer("Example: corvane manual -o corvaneshader.pdf");
  return {command, [args](const CommandContext& context) { return RunManual(*args, context); }};
}

}  // namespace corvane::cli
