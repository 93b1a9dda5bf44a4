// The module's entry handlers. The SDK layer's c4d_main captures the host's services and the
// plug-in folder at system start and then calls these three: the message handler loads the
// resources at message 1, the start handler registers the shader, and the end handler runs last.
//
// Both failures are written to the host's diagnostic output with flags 14 and the position of the
// statement that writes them; the host shows that position to the user, so these statements keep
// their lines: 35 for the registration failure, 57 for the resource failure.

#include "corvane.h"

CORVANE_MODULE_ID("net.corvane.shader");

namespace corvane::sdk {

namespace {

// The host's output flags for a diagnostic that a user should see.
constexpr Int32 kDiagnosticFlags = 14;

// Message 1 comes before the start and makes the module load its "res" folder.
constexpr Int32 kMsgSystemReady = 0;
constexpr Int32 kMsgLoadResources = 1;

}  // namespace

// Registers the shader. The host learns from the answer whether the plug-in started; the
// registration is not retried.
bool ModuleStart() {
  if (RegisterCorvaneShader()) {
    return true;
  }

  // Registration needs the description and the display name from the resource, so a failure
  // here usually means an incomplete "res" folder.
  CORVANE_DIAGNOSTIC(kDiagnosticFlags, "Failed to register the Corvane shader.");
  return false;
}

// Answers the host's module messages: 0 is the host's ready signal and needs nothing, 1 loads
// the resources, and every other ID is not ours. The data pointer is never read.
bool ModuleMessage(Int32 id, void* /*data*/) {
  switch (id) {
    case kMsgSystemReady:
      return true;

    case kMsgLoadResources:
      break;

    default:
      return false;
  }

  // The folder lies beside the library; the SDK layer keeps the resource until the end.
  if (LoadModuleResource("res")) {
    return true;
  }
  CORVANE_DIAGNOSTIC(kDiagnosticFlags, "Corvane: failed to load resource file.");
  return false;
}

// Nothing to do: the SDK layer releases the resource and the plug-in folder after this returns.
void ModuleEnd() {}

}  // namespace corvane::sdk
