// The module's entry handlers. The SDK layer's c4d_main captures the host's services and the
// plug-in folder at system start and then calls these, in the order of the module's life:
//
//   ModuleMessage(kMsgHostReady)       the host is up; nothing to do
//   ModuleMessage(kMsgLoadResources)   load the "res" folder beside the library, once
//   ModuleStart()                      register the shader, which needs the resources
//   ModuleEnd()                        nothing to do; the SDK layer then releases the resources
//
// Every other message ID is not ours. The message IDs and the diagnostic flags are the host's
// numbers (corvane/sdk/host_ids.h).
//
// Both failures are written to the host's diagnostic output with flags 14 and the position of the
// statement that writes them; the host shows that position to the user, so these statements keep
// their lines: 35 for the registration failure, 57 for the resource failure.

#include "corvane.h"

CORVANE_MODULE_ID("net.corvane.shader");

namespace corvane::sdk {

// Nothing to do: the SDK layer releases the resource and the plug-in folder after this returns,
// and then the host may unload the library.
void ModuleEnd() {}

// Registers the shader. The host learns from the answer whether the plug-in started; the
// registration is not retried.
bool ModuleStart() {
  if (RegisterCorvaneShader()) {
    return true;
  }

  // Registration needs the description and the display name from the resource, so a failure
  // here usually means an incomplete "res" folder.
  CORVANE_DIAGNOSTIC(kDiagnosticForUser, "Failed to register the Corvane shader.");
  return false;
}

// Answers the host's module messages: the ready signal needs nothing, the second message loads
// the resources, and every other ID is not ours. The data pointer is never read.
bool ModuleMessage(Int32 id, void* /*data*/) {
  switch (id) {
    case kMsgHostReady:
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
  CORVANE_DIAGNOSTIC(kDiagnosticForUser, "Corvane: failed to load resource file.");
  return false;
}

}  // namespace corvane::sdk
