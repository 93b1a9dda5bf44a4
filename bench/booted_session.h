// The one session every benchmark of the program renders with. The plug-in keeps the services of
// the host that booted it last, so a second session, once gone, would leave the first one's
// renders calling into a host that no longer exists (as random interleaving showed).
#pragma once

#include "session/session.h"

namespace corvane::bench {

inline session::Session& BootedSession() {
  static session::Session* booted = [] {
    session::SessionArgs args;
    args.plugin = CORVANE_PLUGIN_PATH;
    return new session::Session(args);
  }();
  return *booted;
}

}  // namespace corvane::bench
