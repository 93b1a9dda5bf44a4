// Allocation failure at every point of writing an image: each run refuses one allocation, in
// turn for every one a healthy run makes, on whichever thread makes it (the encoders compress on
// the worker pool's threads). A refused run ends in std::bad_alloc on the caller's thread, which
// the command reports as "out of memory while ...", and leaves no file, or gets over it and
// writes the whole file; none may end the process (a failure on a worker used to call
// std::terminate).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "formats/image.h"
#include "support/failing_new.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// Runs `action` once with every allocation it makes refused in turn; answers how many it makes.
// `check(failed)` runs after each, `failed` telling whether it ended in std::bad_alloc.
template <typename Action, typename Check>
long long RefuseEachAllocation(Action action, Check check) {
  if (!AllocationsCanBeRefused()) {
    ADD_FAILURE() << "the test program keeps the standard operator new";
    return 0;
  }
  for (long long n = 0;; ++n) {
    bool failed = false;
    FailAllocation(n);
    try {
      action();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    const bool refused = AllocationFailed();
    const long long made = StopFailingAllocations();
    // A refusal may also be got over (a worker that cannot start leaves its work to the caller).
    EXPECT_TRUE(refused || !failed) << "allocation " << n << " of " << made;
    check(failed);
    if (!refused || ::testing::Test::HasFailure()) return made;
  }
}

formats::Image Gradient(int width, int height) {
  formats::Image image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < image.rgb.size(); ++i) {
    image.rgb[i] = static_cast<float>(i % 997) / 500.0f;
  }
  return image;
}

TEST(EncoderAllocationFailure, EveryAllocationOfAnImageWriteRefusedInTurn) {
  if (!AllocationsCanBeRefused()) GTEST_SKIP() << "AddressSanitizer keeps its own operator new";
  const fs::path folder =
      fs::temp_directory_path() / ("corvane_encoder_alloc_" + std::to_string(getpid()));
  fs::create_directories(folder);
  // Tall enough for several bands of work on the pool in each format.
  const formats::Image image = Gradient(300, 200);
  const struct {
    const char* name;
    formats::ImageFormat format;
  } formats[] = {{"a.png", formats::ImageFormat::kPng8},
                 {"b.png", formats::ImageFormat::kPng16},
                 {"c.exr", formats::ImageFormat::kExr},
                 {"d.exr", formats::ImageFormat::kExrHalf}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    const std::string path = (folder / f.name).string();
    const long long made = RefuseEachAllocation(
        [&] { formats::WriteImage(path, f.format, image); },
        [&](bool failed) {
          EXPECT_EQ(fs::exists(path), !failed) << "a refused write leaves no file";
          if (!failed) {
            EXPECT_EQ(formats::ReadImage(path).width, image.width);
          }
          fs::remove(path);
        });
    EXPECT_GT(made, 5);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace corvane::testing
