// corvane press: a button of the shader pressed, and what it did to the scene.
#include <cstdio>
#include <optional>

#include "commands.h"
#include "output_file.h"
#include "press.h"

namespace corvane::cli {

int RunPress(const PressArgs& args) {
  // Created first so that an unwritable path fails before anything is pressed.
  std::optional<OutputFile> saved;
  if (!args.save.empty()) saved.emplace(args.save);
  Session session(args.session);
  const PressReport report =
      Press(session.GetHost(), session.Shader(), session.Description(), ButtonId(args.button));
  std::fputs(PressText(report).c_str(), stdout);
  if (!args.save.empty()) {
    SaveScene(session.GetHost(), session.GetScene(), *saved);
    std::printf("saved the scene to %s\n", args.save.c_str());
  }
  return 0;
}

}  // namespace corvane::cli
