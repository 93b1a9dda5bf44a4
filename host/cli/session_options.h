// The options every subcommand that works on a scene shares: --scene, --shader, --set.
#pragma once

#include "session/session.h"

namespace CLI {
class App;
}  // namespace CLI

namespace corvane::cli {

void AddSessionOptions(CLI::App& command, session::SessionArgs& args);

}  // namespace corvane::cli
