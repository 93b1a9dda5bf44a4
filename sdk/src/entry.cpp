// The exported entry of the plug-in library and the two data symbols the host's module system
// reads. Everything else in the library stays hidden.
#include <cstdint>
#include <string>

#include "corvane/sdk/sdk.h"
#include "sdk_state.h"

#if defined(_WIN32)
#define CORVANE_EXPORT __declspec(dllexport)
#else
#define CORVANE_EXPORT __attribute__((visibility("default")))
#endif

namespace sdk = corvane::sdk;

namespace {

sdk::Int32 Dispatch(sdk::Int32 action, void* a, void* b) {
  auto& state = sdk::detail::State();
  if (action == sdk::kActionSystemInit) {
    const auto* services = static_cast<const sdk::HostServices*>(a);
    if (services == nullptr || services->size < sizeof(sdk::HostServices) ||
        services->apiVersion < sdk::kApiVersion) {
      return 0;
    }
    sdk::detail::g_services = services;
    state.pluginFolder = b != nullptr ? static_cast<const char*>(b) : "";
    return 1;
  }
  if (sdk::detail::g_services == nullptr) return 0;  // refused at system start, or already ended

  switch (action) {
    case sdk::kActionMessage:
      return sdk::ModuleMessage(static_cast<sdk::Int32>(reinterpret_cast<std::intptr_t>(a)), b) ? 1
                                                                                                : 0;
    case sdk::kActionStart:
      return sdk::ModuleStart() ? 1 : 0;
    case sdk::kActionEnd:
      sdk::ModuleEnd();
      sdk::detail::ReleaseModule();
      return 1;
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

CORVANE_EXPORT sdk::ModuleInfo g_maxon = {sizeof(sdk::ModuleInfo), sdk::kApiVersion,
                                          sdk::kModuleId};

// The host may set this to let long loops yield; this plug-in has none.
CORVANE_EXPORT void (*g_CpuYieldDelegate)() = nullptr;

// No exception leaves the entry (the host cannot catch one): a failure is a 0 like any other.
CORVANE_EXPORT sdk::Int32 c4d_main(sdk::Int32 action, void* a, void* b) noexcept {
  return sdk::detail::Contained<sdk::Int32>(0, [&] { return Dispatch(action, a, b); });
}

}  // extern "C"
