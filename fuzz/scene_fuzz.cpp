// Scene files: read one; what reads must save, read back and save as the same text, render a
// tiny image, show in the editor and take every button press.
#include <string>
#include <vector>

#include "corvane/host/descriptions.h"
#include "corvane/host/host.h"
#include "corvane/host/render_driver.h"
#include "fuzz_support.h"
#include "scene/scene_file.h"
#include "session/press.h"
#include "support/input_error.h"

namespace {

using namespace corvane;
using fuzz::Check;

// Booted at the first input and then shared by all later ones. It is never deleted, so whatever an
// input leaves in it must be cleared before the next.
host::Host& BootedHost() {
  static host::Host* host = [] {
    auto* booted = new host::Host;
    const host::LoadResult result = booted->Boot(CORVANE_PLUGIN_PATH);
    Check(static_cast<bool>(result), "the plug-in boots");
    return booted;
  }();
  return *host;
}

void Exercise(host::Host& host, scene::Scene& scene) {
  // A scene can parse without a target, and then there is nothing to render, show or press.
  if (scene.target == nullptr) return;
  host::RenderOptions options;
  options.width = 3;
  options.height = 2;
  options.threads = 1;
  std::vector<float> rgb;
  host::Render(*scene.target, options, rgb);
  // 3 by 2 pixels with three floats each make 18.
  Check(rgb.size() == 18, "a render fills every pixel");
  const host::EditorView view = host::ShowInEditor(*scene.target);
  Check(view.controls.size() == host.FindDescription(kCorvaneShaderId)->parameters.size(),
        "the editor shows every control");
  const host::DescriptionDef& description = *host.FindDescription(kCorvaneShaderId);
  for (const host::Int32 button :
       {session::kSetupButton, session::kAboutButton, session::kHelpButton}) {
    session::Press(host, *scene.target, description, button);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  host::Host& host = BootedHost();
  const std::string text = fuzz::Text(data, size);
  try {
    scene::Scene scene = scene::ParseScene(host, text, "fuzz.json");
    const std::string saved = scene::SceneText(host, scene);
    // The first scene is already saved as text, so its documents can go before that text is
    // parsed. From here on only `again` is used.
    host.CloseDocuments();
    scene::Scene again = scene::ParseScene(host, saved, "saved.json");
    // Saved text is compared with saved text, not with the input, whose layout may differ. This
    // comes before Exercise, whose button presses act on the scene itself.
    Check(scene::SceneText(host, again) == saved, "a saved scene reads back as the same scene");
    Exercise(host, again);
  } catch (const InputError&) {
  }
  // Reached after a refusal as well as after a full run, so documents and records don't carry over
  // to the next input in the shared host.
  host.CloseDocuments();
  host.GetRecords() = {};
  return 0;
}
