// The description library: what the attribute editor asks a node for.
#include "libraries.h"

namespace corvane::host {

const sdk::DescriptionLibrary& DescriptionLibraryTable() {
  static const sdk::DescriptionLibrary table = {
      sizeof(sdk::DescriptionLibrary),
      [](sdk::HDescription*, sdk::Int32) { return false; },
      [](const sdk::HDescription*) -> const sdk::ParamPath* { return nullptr; },
      [](sdk::HDescription*, const sdk::ParamPath*) -> sdk::HContainer* { return nullptr; },
      [](const sdk::ParamPath*, const sdk::ParamPath*) { return false; },
      [](const sdk::CommandRecord* command) {
        return command != nullptr && command->id.depth > 0 ? command->id.level[0].id : 0;
      },
  };
  return table;
}

}  // namespace corvane::host
