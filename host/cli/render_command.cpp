// corvane render: the shader sampled over every pixel, band after band streamed into an image
// file.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/display_options.h"
#include "cli/option_checks.h"
#include "cli/progress.h"
#include "cli/session_options.h"
#include "cli/usage.h"
#include "corvane/host/render_driver.h"
#include "corvane/host/worker_pool.h"
#include "formats/image.h"
#include "session/provenance.h"
#include "session/session.h"
#include "support/doing.h"
#include "support/sha256.h"
#include "support/text.h"

namespace corvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

struct RenderArgs {
  session::SessionArgs session;
  std::string size = "1024x1024";
  int threads = 0;     // 0: every core
  int channel = 0;     // the channel code of every sample, 0 to 15
  int samples = 1;     // N: N x N samples per pixel
  std::string region;  // X0,Y0,X1,Y1; empty: the whole image
  std::string output = "corvane.png";
  bool outputGiven = false;
  int depth = 8;
  bool depthGiven = false;
  std::string from;  // an image to render again from its own texts
  DisplayArgs display;
  bool timings = false;
  bool quiet = false;
  std::vector<std::string> arguments;             // the command line, stored in the image
  std::optional<session::RenderRecord> recorded;  // with --from: what the image recorded
};

// The most samples per pixel a side: 256 a pixel.
constexpr int kMaxSamples = 16;

// The longest side of an image. Memory stays at a few bands of rows for any size, so this is
// about the int pixel coordinates of the host and the formats, with a round margin.
constexpr long long kMaxSide = 65536;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A count of pixels; -1 when `text` is not one, -2 when it is too large for any machine.
long long ReadCount(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc::result_out_of_range ? -2 : value;
}

// Rows per band of a render streamed to the encoder: about 32 MiB of floats, in whole blocks of
// 16 rows (what an EXR compresses together). A few bands are alive at once.
int BandRowsFor(int width) {
  const long long rowBytes =
      static_cast<long long>(width) * 3 * static_cast<long long>(sizeof(float));
  const long long rows = (32LL << 20) / rowBytes / 16 * 16;
  return static_cast<int>(std::clamp(rows, 16LL, 1024LL));
}

// The text `key` of an image, or empty.
std::string TextOf(const formats::ImageInfo& info, const char* key) {
  for (const auto& [name, value] : info.metadata) {
    if (name == key) return value;
  }
  return {};
}

// What `render --from IMAGE` renders: everything the image's texts record, so that the new
// image has its pixels bit for bit. Only the output, its depth, the threads and what is printed
// come from the command line.
void TakeFromImage(RenderArgs& args) {
  const formats::ImageInfo info = formats::ReadImageInfo(args.from);
  const std::string parameters = TextOf(info, session::kParametersKey);
  if (parameters.empty()) {
    throw InputError(args.from + ": no Parameters text: not an image that corvane render made");
  }
  const std::string render = TextOf(info, session::kRenderKey);
  session::RenderRecord record;
  if (!render.empty()) {
    record = session::ReadRenderLines(render, args.from + " (Render)");
  } else {
    // Made before images recorded more: the whole image as it is, the defaults for the rest.
    record.size = std::to_string(info.width) + "x" + std::to_string(info.height);
  }
  if (record.samples < 1 || record.samples > kMaxSamples || record.channel < 0 ||
      record.channel > static_cast<int>(sdk::kChannelMask >> sdk::kChannelShift)) {
    throw InputError(args.from + ": samples or channel out of range in its Render text");
  }
  args.size = record.size;
  args.region = record.region;
  args.samples = record.samples;
  args.channel = record.channel;
  args.session.sceneText = TextOf(info, session::kSceneKey);
  args.session.sceneSource = args.from + " (Scene)";
  args.session.sets.clear();
  std::size_t start = 0;
  while (start < parameters.size()) {
    std::size_t end = parameters.find('\n', start);
    if (end == std::string::npos) end = parameters.size();
    if (end > start) args.session.sets.push_back(parameters.substr(start, end - start));
    start = end + 1;
  }
  args.recorded = record;
  if (!args.outputGiven) {
    const std::filesystem::path path(args.from);
    args.output =
        (path.parent_path() / (path.stem().string() + "-again" + path.extension().string()))
            .string();
  }
  // The same depth as the image, unless asked otherwise or the format changes.
  const bool samePng = info.type.rfind("PNG", 0) == 0 &&
                       formats::FormatFor(args.output, 8, false) != formats::ImageFormat::kExr;
  if (!args.depthGiven && samePng && info.type.find("16 bits") != std::string::npos) {
    args.depth = 16;
    args.depthGiven = true;
  }
  if (!args.depthGiven && info.type.find("16-bit half") != std::string::npos &&
      formats::FormatFor(args.output, 16, true) == formats::ImageFormat::kExrHalf) {
    args.depth = 16;
    args.depthGiven = true;
  }
}

int RunRender(RenderArgs args, Clock::time_point programStart) {
  // Every thread the command starts comes from the pool, the encoder's included, so this bounds
  // them all.
  host::WorkerPool::Shared().SetLimit(args.threads);
  if (!args.from.empty()) TakeFromImage(args);
  const auto [width, height] = ParseSize(args.size);
  std::optional<host::PixelWindow> region;
  if (!args.region.empty()) region = ParseRegion(args.region, width, height);
  formats::ImageSpec spec;
  spec.format = formats::FormatFor(args.output, args.depth, args.depthGiven);
  spec.display =
      args.recorded ? session::RecordedDisplay(*args.recorded) : ResolveDisplay(args.display);
  spec.width = static_cast<int>(width);
  spec.height = static_cast<int>(height);
  if (region) {
    spec.x0 = region->x0;
    spec.y0 = region->y0;
    spec.x1 = region->x1;
    spec.y1 = region->y1;
  }
  // What the format cannot store is refused now, not after the render.
  formats::CheckImageSpec(spec);
  // Created now so that an unwritable path fails before the plug-in is even loaded.
  formats::OutputFile output(args.output);

  session::RenderRecord record;
  record.size = std::to_string(width) + "x" + std::to_string(height);
  if (region) {
    record.region = std::to_string(region->x0) + "," + std::to_string(region->y0) + "," +
                    std::to_string(region->x1) + "," + std::to_string(region->y1);
  }
  record.samples = args.samples;
  record.channel = args.channel;
  session::RecordDisplay(spec.display, record);
  if (args.recorded) {
    record.sceneFile = args.recorded->sceneFile;
    record.sceneSha256 = args.recorded->sceneSha256;
  }

  double loadSeconds = 0.0;
  double sceneSeconds = 0.0;
  double renderSeconds = 0.0;
  double encodeSeconds = 0.0;
  long long nonFinite = 0;  // pixels with an infinite or NaN channel, written as they are
  host::RenderStats stats;
  Clock::time_point teardown;
  {
    session::Session session(args.session);
    loadSeconds = session.loadSeconds;
    sceneSeconds = session.sceneSeconds;
    if (!args.recorded && !args.session.scene.empty()) {
      record.sceneFile = std::filesystem::absolute(args.session.scene).string();
      record.sceneSha256 = FileSha256Hex(args.session.scene);
    }
    spec.metadata = session::Provenance(args.arguments, session.GetHost(), session.Shader(),
                                        session.Description(), record);

    ProgressBar bar(stderr, "rendering " + Printable(args.output), args.quiet);
    host::RenderOptions options;
    options.width = static_cast<int>(width);
    options.height = static_cast<int>(height);
    options.region = region;
    options.threads = args.threads;
    options.channel = static_cast<host::UInt32>(args.channel);
    options.samples = args.samples;
    if (bar.Enabled()) options.progress = [&bar](double fraction) { bar.Update(fraction); };

    const Clock::time_point renderStart = Clock::now();
    const Doing rendering("rendering " + args.output + " (" + std::to_string(spec.WindowWidth()) +
                          "x" + std::to_string(spec.WindowHeight()) + ")");
    const std::unique_ptr<formats::ImageWriter> writer = formats::ImageWriter::Open(output, spec);
    // Each band is encoded as it is complete, the render threads taking up the encoder's tasks
    // between their rows, while they go on with the next bands.
    stats = host::RenderBands(session.Shader(), options, BandRowsFor(spec.WindowWidth()),
                              [&](int, int rows, const float* rgb) {
                                const Clock::time_point start = Clock::now();
                                writer->WriteRows(rgb, rows);
                                encodeSeconds += Since(start);
                              });
    const Clock::time_point finishStart = Clock::now();
    // The file is put in place only once the summary has reached standard output, so that a
    // failure there leaves no file either.
    writer->Finish(false);
    encodeSeconds += Since(finishStart);
    nonFinite = writer->NonFinitePixels();
    renderSeconds = Since(renderStart);
    bar.Finish();
    teardown = Clock::now();
  }  // the scene goes and the plug-in is unloaded here
  const double teardownSeconds = Since(teardown);
  const double wall = Since(programStart);

  // Samples per second of the sampling alone: waiting for the encoder is not sampling.
  const double rate = stats.samplingSeconds > 0.0
                          ? static_cast<double>(stats.samples) / stats.samplingSeconds / 1e6
                          : 0.0;
  if (!args.quiet) {
    const std::string perPixel =
        args.samples > 1 ? ", " + std::to_string(args.samples * args.samples) + " samples a pixel"
                         : "";
    // A region says where it sits: "tile.exr: 512x512 at 512,0 of 1024x1024, ...".
    const std::string where = region ? " at " + std::to_string(region->x0) + "," +
                                           std::to_string(region->y0) + " of " +
                                           std::to_string(width) + "x" + std::to_string(height)
                                     : "";
    std::printf("%s: %dx%d%s%s, %d thread%s, %.3f s, %.1f M samples/s\n",
                Printable(args.output).c_str(), spec.WindowWidth(), spec.WindowHeight(),
                where.c_str(), perPixel.c_str(), stats.threads, stats.threads == 1 ? "" : "s",
                stats.samplingSeconds, rate);
    if (nonFinite > 0) {
      std::printf("%lld pixel%s not finite\n", nonFinite, nonFinite == 1 ? " is" : "s are");
    }
  }
  if (args.timings) {
    const double light = loadSeconds + sceneSeconds + encodeSeconds;
    std::printf(
        "timings: load %.4f s, scene %.4f s, render %.4f s (sampling %.4f s), encode %.4f s "
        "(overlapping the render), "
        "teardown %.4f s, wall %.4f s; load + scene + encode = %.1f%% of the wall time\n",
        loadSeconds, sceneSeconds, renderSeconds, stats.samplingSeconds, encodeSeconds,
        teardownSeconds, wall, wall > 0.0 ? 100.0 * light / wall : 0.0);
  }
  // Output that did not reach standard output fails the command (main says so), and a failed
  // command leaves no file.
  std::string why;
  if (!FlushStandardOutput(why)) return kExitBadInput;
  output.Commit();
  return kExitSuccess;
}

}  // namespace

std::pair<long long, long long> ParseSize(const std::string& text) {
  const std::size_t x = text.find_first_of("xX");
  const std::string_view view(text);
  const long long width = ReadCount(x == std::string::npos ? view : view.substr(0, x));
  const long long height = x == std::string::npos ? width : ReadCount(view.substr(x + 1));
  if (width == -1 || height == -1) {
    throw InputError("--size " + text + ": expected WIDTHxHEIGHT or N (N x N), such as 512x512");
  }
  const std::string rule =
      "each side is 1 to " + std::to_string(kMaxSide) + " pixels, such as 512x512";
  if (width == 0 || height == 0) throw InputError("--size " + text + ": " + rule);
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
    throw InputError("--size " + text + " is too large: " + rule);
  }
  return {width, height};
}

std::array<long long, 4> ReadRegion(const std::string& text) {
  std::array<long long, 4> values = {};
  std::string_view rest(text);
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = i < 3 ? rest.find(',') : std::string_view::npos;
    if (i < 3 && comma == std::string_view::npos)
      values[i] = -1;
    else
      values[i] = ReadCount(rest.substr(0, comma));
    if (values[i] == -1) {
      throw InputError("--region " + text +
                       ": expected X0,Y0,X1,Y1 in pixels of the whole image, X1 and Y1 "
                       "exclusive, such as 0,0,512,512");
    }
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return values;
}

host::PixelWindow ParseRegion(const std::string& text, long long width, long long height) {
  const std::string full = std::to_string(width) + "x" + std::to_string(height);
  const auto [x0, y0, x1, y1] = ReadRegion(text);
  if (x0 < 0 || y0 < 0 || x1 < 0 || y1 < 0 || x0 >= x1 || y0 >= y1 || x1 > width || y1 > height) {
    throw InputError("--region " + text + " is not a window of the " + full +
                     " image: 0 <= X0 < X1 <= " + std::to_string(width) +
                     " and 0 <= Y0 < Y1 <= " + std::to_string(height) + " (X1 and Y1 exclusive)");
  }
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)};
}

Command AddRenderCommand(CLI::App& parent) {
  auto args = std::make_shared<RenderArgs>();
  CLI::App* command = parent.add_subcommand("render", "render the shader into an image file");
  AddSessionOptions(*command, args->session);
  CLI::Option* size =
      command
          ->add_option("--size", args->size,
                       "image size in pixels, WIDTHxHEIGHT or N (N x N), each side 1 to 65536 "
                       "(default 1024x1024)")
          ->type_name("WxH")
          ->check(Parses([](const std::string& text) { ParseSize(text); }));
  CLI::Option* region =
      command
          ->add_option("--region", args->region,
                       "render only pixels X0 <= x < X1, Y0 <= y < Y1 of the --size image (X1, Y1 "
                       "exclusive); an EXR keeps the whole image's geometry, a PNG is the region "
                       "alone")
          ->type_name("X0,Y0,X1,Y1")
          ->check(Parses([](const std::string& text) { ReadRegion(text); }));
  command->add_option("--threads", args->threads, "render threads, 0 for every core (default 0)")
      ->type_name("N")
      ->check(WholeNumber(0, 4096));
  CLI::Option* channel =
      command
          ->add_option("--channel", args->channel,
                       "channel code of every sample, 0 to 15 (" + std::to_string(kGainChannel) +
                           ": the channel gain applies; default 0)")
          ->type_name("N")
          ->check(WholeNumber(0, sdk::kChannelMask >> sdk::kChannelShift));
  CLI::Option* samples =
      command
          ->add_option("--samples", args->samples,
                       "average N x N samples over each pixel, 1 to 16 (default 1: its centre "
                       "alone)")
          ->type_name("N")
          ->check(WholeNumber(1, kMaxSamples));
  CLI::Option* output = command
                            ->add_option("-o,--output", args->output,
                                         "image file: .png or .exr (default corvane.png; with "
                                         "--from, IMAGE's name with -again)")
                            ->type_name("FILE")
                            ->check(NonEmpty("a file name"));
  CLI::Option* depth =
      command
          ->add_option("--depth", args->depth,
                       "bits per channel: for a PNG 8 (the default) or 16, for an EXR 32 (float, "
                       "the default) or 16 (half); with --from, IMAGE's own")
          ->type_name("BITS")
          ->check(OneOf({"8", "16", "32"}));
  AddDisplayOptions(*command, args->display, true);
  CLI::Option* from =
      command
          ->add_option("--from", args->from,
                       "render IMAGE (made by corvane render) again from its own texts alone: its "
                       "parameters, scene entries, size, region, samples, channel and display "
                       "transform, bit for bit")
          ->type_name("IMAGE");
  for (CLI::Option* other : {command->get_option("--scene"), command->get_option("--shader"),
                             command->get_option("--set"), size, region, channel, samples,
                             command->get_option("--transfer"),
                             command->get_option("--ocio-config"), command->get_option("--display"),
                             command->get_option("--view"), command->get_option("--colorspace")}) {
    from->excludes(other);
  }
  command->add_flag("--timings", args->timings,
                    "print how the wall time splits into load, scene, render and encode");
  command->add_flag("--quiet", args->quiet,
                    "no progress bar and no summary line (errors, and --timings, still print)");
  command->footer(
      "Examples:\n  corvane render --set CORVANE_RING3_ENABLE=true --size 512x512 -o rings.exr\n"
      "  corvane render --from rings.exr -o again.exr");
  return {command, [args, depth, output](const CommandContext& context) {
            args->arguments = context.arguments;
            args->session.plugin = context.plugin;
            args->depthGiven = depth->count() > 0;
            args->outputGiven = output->count() > 0;
            return RunRender(*args, context.programStart);
          }};
}

}  // namespace corvane::cli
