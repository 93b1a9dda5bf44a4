// The SDK layer's wrappers around the host's service table.
#include "corvane/sdk/sdk.h"

#include <string>

#include "sdk_state.h"

namespace corvane::sdk {

namespace detail {

// Borrowed from the host and not freed here. LookUpLibrary reads it without a null test, so it
// must be set before the first library lookup.
const HostServices* g_services = nullptr;

// The static inside the function is built on the first call, so code running during static
// initialisation in another translation unit still gets a constructed object.
ModuleState& State() {
  static ModuleState state;
  return state;
}

// A slot has three states: null means not asked yet, the address of g_noLibrary means asked and
// unusable, and anything else is the library's table.
std::atomic<const void*> g_libraries[kLibrarySlots] = {};
const char g_noLibrary = 0;

// Asks the host for a library and caches the outcome, good or bad, so a missing library is not
// searched for again. The result is not null when the library is missing: it is the g_noLibrary
// marker, which the caller has to tell from a table.
const void* LookUpLibrary(int slot, Int32 id, std::size_t tableSize) {
  // Every library's table starts with its size.
  const auto* table = static_cast<const UInt32*>(g_services->findLibrary(id));
  const void* answer = &g_noLibrary;
  // A larger table is accepted because the entries the caller knows are still within it. With
  // tableSize 64, a table reporting 72 is used and one reporting 56 is treated as missing, since
  // its last entries would lie past its end.
  if (table != nullptr && *table >= tableSize) answer = table;
  const void* expected = nullptr;
  // Two threads may both find the slot empty and ask the host. The first exchange wins, and the
  // loser returns what the winner stored, so callers agree on one answer. The strong form matters:
  // a spurious failure would leave expected null and return null.
  if (!g_libraries[slot].compare_exchange_strong(expected, answer, std::memory_order_acq_rel)) {
    answer = expected;
  }
  return answer;
}

// The resource goes back through g_services, so that step must come before the pointer is cleared.
// A second call finds the resource null and does not touch the service table.
void ReleaseModule() {
  ModuleState& state = State();
  if (state.resource != nullptr) g_services->resourceRelease(state.resource);
  state.resource = nullptr;
  state.pluginFolder.clear();
  // The markers for missing libraries are cleared along with the tables, so a lookup after a new
  // start asks the host again instead of using an answer from the earlier session.
  for (auto& library : g_libraries) library.store(nullptr, std::memory_order_release);
  g_services = nullptr;
}

}  // namespace detail

// The reference is to the module state's own string, which ReleaseModule empties; copy it if it
// has to last longer.
const std::string& PluginFolder() { return detail::State().pluginFolder; }

// ---- Gradients ---------------------------------------------------------------------------------

HGradient* Gradient::Alloc() {
  // Null can mean a missing library or a failed allocation. A gradient obtained here is given back
  // with Gradient::Free.
  const auto* library = FindLibrary<GradientLibrary>();
  return library != nullptr ? library->alloc() : nullptr;
}

// Takes the pointer by reference and nulls it on every path, even without the library, so the
// caller is not left with a stale handle and can call again.
void Gradient::Free(HGradient*& gradient) {
  const auto* library = FindLibrary<GradientLibrary>();
  if (library != nullptr && gradient != nullptr) library->free(gradient);
  gradient = nullptr;
}

// False stands both for a missing library and for a refusal by the library itself.
bool Gradient::SetData(HGradient* gradient, Int32 id, const Value& value) {
  const auto* library = FindLibrary<GradientLibrary>();
  return library != nullptr && library->setData(gradient, id, value.Handle());
}

// The library's own return value is passed on unchanged; -1 is what a missing library gives.
Int32 Gradient::InsertKnot(HGradient* gradient, const GradientKnot& knot) {
  const auto* library = FindLibrary<GradientLibrary>();
  return library != nullptr ? library->insertKnot(gradient, &knot) : -1;
}

Result<GradientRenderData> Gradient::PrepareRenderData(const HGradient* gradient,
                                                       const RenderPrep& prep) {
  return PrepareRenderData(FindLibrary<GradientLibrary>(), gradient, prep);
}

// ---- Resources, strings, files -----------------------------------------------------------------

bool LoadModuleResource(const char* folderName) {
  detail::ModuleState& state = detail::State();
  // A loaded resource is kept whatever folderName is passed, so a repeated call neither loads
  // twice nor loses the first handle.
  if (state.resource != nullptr) return true;
  // The plugin folder must be set by now; while it is empty, the bare folderName goes to the host.
  // The temporary path lives until the end of the full expression, so its characters remain valid
  // during the call.
  state.resource = Host().resourceLoad((FileName(state.pluginFolder) + folderName).Get().c_str());
  return state.resource != nullptr;
}

const HResource* ModuleResource() { return detail::State().resource; }

// A missing resource and a missing string both give an empty string. The text is copied, so the
// result does not depend on the host's buffer.
std::string LoadResourceString(Int32 id) {
  const HResource* resource = ModuleResource();
  const char* text = resource != nullptr ? Host().resourceString(resource, id) : nullptr;
  return text != nullptr ? std::string(text) : std::string();
}

// Puts one separator between path and name if the path does not end in one: on a system using '/',
// "/plugins/corvane" plus "res" gives "/plugins/corvane/res", and "/plugins/" plus "res" gives
// "/plugins/res". The start of name is not examined.
FileName FileName::operator+(const char* name) const {
#if defined(_WIN32)
  constexpr char kSeparator = '\\';
#else
  constexpr char kSeparator = '/';
#endif
  // Adding a separator to an empty path would turn a relative name into one at the root.
  if (path_.empty()) return FileName(name);
  const char last = path_.back();
  // Windows accepts both characters as separators. Elsewhere a backslash is an ordinary character
  // in a name, so it does not count.
  const bool hasSeparator = last == '/' || last == kSeparator;
  return FileName(path_ + (hasSeparator ? "" : std::string(1, kSeparator)) + name);
}

void DiagnosticOutput(Int32 flags, const char* text, const char* file, Int32 line) {
  // The host shows the source as the file's bare name: ".../plugin/main.cpp" becomes "main".
  std::string source(file);
  // The folders must go before the search for a dot: in "../source/main.cpp" the first dot is at
  // position 0, and cutting there would leave nothing.
  const auto slash = source.find_last_of("/\\");
  if (slash != std::string::npos) source.erase(0, slash + 1);
  // The first dot counts, not the last, so "grid.test.cpp" becomes "grid".
  const auto dot = source.find('.');
  if (dot != std::string::npos) source.erase(dot);
  Host().diagOutput(flags, text, source.c_str(), line);
}

// ---- The shader base class ---------------------------------------------------------------------

bool ShaderBase::Init(HNode*) { return true; }
void ShaderBase::Free(HNode*) {}
// Overrides end by calling this version, so the host's standard handling still runs for messages
// they also act on.
bool ShaderBase::Message(HNode* node, Int32 type, void* data) {
  return Host().shaderBaseMessage(node, type, data);
}
bool ShaderBase::GetDDescription(HNode* node, HDescription* description, UInt32& flags) {
  return Host().shaderBaseGetDDescription(node, description, &flags);
}
bool ShaderBase::GetDEnabling(HNode*, const ParamPath&, const HValue*, Int32, const HContainer*) {
  return true;
}
Int32 ShaderBase::InitRender(HNode*, const RenderPrep&) { return 0; }
void ShaderBase::FreeRender(HNode*) {}
Vec3 ShaderBase::Output(HNode*, Sample*) { return {}; }
UInt32 ShaderBase::GetRenderInfo(HNode*) { return 0; }

namespace {

// One shader type per library: its allocator, called through the host's class table.
ShaderAllocator g_allocator = nullptr;

// The cast is exact because the allocation entry turns a ShaderBase pointer, not a pointer to the
// derived class, into the void pointer that comes back here.
ShaderBase* Self(void* self) { return static_cast<ShaderBase*>(self); }

// What the host calls on a shader. None lets an exception out (see Contained); a failure gives
// what a shader that could not do the step answers. Output and GetRenderInfo cannot throw (they
// compute and call the host's services, none of which throws) and are noexcept instead: a
// try block there would cost every sample, and a fault would end the process at once instead
// of unwinding into the host.
using detail::Contained;

constexpr Int32 kInitRenderFailed = -1;

const ShaderClass kShaderClass = {
    sizeof(ShaderClass),
    []() noexcept -> void* {
      return Contained<void*>(nullptr,
                              [] { return g_allocator != nullptr ? g_allocator() : nullptr; });
    },
    [](void* self) noexcept { Contained([&] { HostDelete(Self(self)); }); },
    [](void* self, HNode* node) noexcept {
      return Contained(false, [&] { return Self(self)->Init(node); });
    },
    [](void* self, HNode* node) noexcept { Contained([&] { Self(self)->Free(node); }); },
    [](void* self, HNode* node, Int32 type, void* data) noexcept {
      return Contained(false, [&] { return Self(self)->Message(node, type, data); });
    },
    [](void* self, HNode* node, HDescription* description, UInt32* flags) noexcept {
      return Contained(false,
                       [&] { return Self(self)->GetDDescription(node, description, *flags); });
    },
    // A control whose enabling cannot be decided stays enabled, as without the shader's answer.
    [](void* self, HNode* node, const ParamPath* id, const HValue* current, Int32 flags,
       const HContainer* itemDescription) noexcept {
      return Contained(true, [&] {
        return Self(self)->GetDEnabling(node, *id, current, flags, itemDescription);
      });
    },
    [](void* self, HNode* node, const RenderPrep* prep) noexcept {
      return Contained(kInitRenderFailed, [&] { return Self(self)->InitRender(node, *prep); });
    },
    [](void* self, HNode* node) noexcept { Contained([&] { Self(self)->FreeRender(node); }); },
    [](void* self, HNode* node, Sample* sample) noexcept {
      return Self(self)->Output(node, sample);
    },
    [](void* self, HNode* node) noexcept { return Self(self)->GetRenderInfo(node); },
};

}  // namespace

bool RegisterShader(Int32 id, const std::string& displayName, Int32 info, ShaderAllocator allocator,
                    const char* descriptionName, Int32 diskLevel) {
  // ModuleResource() is null until LoadModuleResource has succeeded, so the resource must be
  // loaded first. If the description is refused, the allocator stays as it was.
  if (!Host().registerDescription(id, descriptionName, ModuleResource())) return false;
  // Set before the shader is registered, so that the allocation entry already works if the host
  // calls it from within registerShader.
  g_allocator = allocator;
  return Host().registerShader(id, displayName.c_str(), info, &kShaderClass, descriptionName,
                               diskLevel);
}

// ---- Descriptions and layer shaders -----------------------------------------------------------

bool Description::Load(HDescription* description, Int32 nodeType) {
  const auto* library = FindLibrary<DescriptionLibrary>();
  return library != nullptr && library->load(description, nodeType);
}

// Null means that no single parameter was asked for, or that the library is missing;
// GetDDescription then handles all its labels.
const ParamPath* Description::SingleRequestedId(const HDescription* description) {
  const auto* library = FindLibrary<DescriptionLibrary>();
  return library != nullptr ? library->singleId(description) : nullptr;
}

HContainer* Description::GetParameter(HDescription* description, const ParamPath& id) {
  const auto* library = FindLibrary<DescriptionLibrary>();
  return library != nullptr ? library->parameter(description, &id) : nullptr;
}

bool Description::IsPartOf(const ParamPath& id, const ParamPath& of) {
  const auto* library = FindLibrary<DescriptionLibrary>();
  return library != nullptr && library->isPartOf(&id, &of);
}

Int32 Description::GetCommandFirstId(const CommandRecord& command) {
  const auto* library = FindLibrary<DescriptionLibrary>();
  return library != nullptr ? library->commandFirstId(&command) : 0;
}

// A missing library looks like a shader without layers, so a loop over the layers simply ends at
// once.
HLayer* LayerShader::FirstLayer(HNode* layerShader) {
  const auto* library = FindLibrary<LayerShaderLibrary>();
  return library != nullptr ? library->first(layerShader) : nullptr;
}

HLayer* LayerShader::NextLayer(HLayer* layer) {
  const auto* library = FindLibrary<LayerShaderLibrary>();
  return library != nullptr ? library->next(layer) : nullptr;
}

Int32 LayerShader::GetKind(const HLayer* layer) {
  const auto* library = FindLibrary<LayerShaderLibrary>();
  return library != nullptr ? library->kind(layer) : -1;
}

// The value is written into out through its handle; use out only when the result is true.
bool LayerShader::ReadParameter(const HLayer* layer, Int32 id, Value& out) {
  const auto* library = FindLibrary<LayerShaderLibrary>();
  return library != nullptr && library->getParameter(layer, id, out.Handle());
}

}  // namespace corvane::sdk
