// The service table handed to every plug-in: each entry turns handles back into host objects
// and asks the host. Entries called while rendering (gradient preparation and lookup, child
// sampling, the active document) take no lock and allocate nothing.
#include <atomic>
#include <filesystem>

#include "corvane/host/host.h"
#include "corvane/host/shaders.h"
#include "description/xcorvane.h"
#include "libraries.h"

namespace corvane::host {

namespace {

using sdk::Float;
using sdk::HChannel;
using sdk::HContainer;
using sdk::HGradient;
using sdk::HLink;
using sdk::HNode;
using sdk::HRenderData;
using sdk::HResource;
using sdk::HValue;

Host& H() { return Host::Current(); }

std::atomic<int> g_liveResources{0};

Container* C(HContainer* c) { return reinterpret_cast<Container*>(c); }
const Container* C(const HContainer* c) { return reinterpret_cast<const Container*>(c); }
Value* V(HValue* v) { return reinterpret_cast<Value*>(v); }
const Value* V(const HValue* v) { return reinterpret_cast<const Value*>(v); }
GradientData* G(HGradient* g) { return reinterpret_cast<GradientData*>(g); }
const GradientData* G(const HGradient* g) { return reinterpret_cast<const GradientData*>(g); }
const RenderData* R(const HRenderData* r) { return reinterpret_cast<const RenderData*>(r); }
const Resource* Res(const HResource* r) { return reinterpret_cast<const Resource*>(r); }

// The render data the host falls back on for an empty reference: black to white. The gradient
// lives for the whole process, so its own baked data needs no reference of ours.
const RenderData* DefaultRenderData() {
  static const GradientData gradient = [] {
    GradientData g;
    g.InsertKnot({{0.0, 0.0, 0.0}, 1.0, 0.0, 0.5, 0, kInterpolationLinear});
    g.InsertKnot({{1.0, 1.0, 1.0}, 1.0, 1.0, 0.5, 1, kInterpolationLinear});
    return g;
  }();
  return gradient.Baked();
}

// ---- Resources ---------------------------------------------------------------------------------

HResource* LoadResource(const char* folder) {
  const Faults& faults = H().GetFaults();
  if (faults.resourceFolderMissing) return nullptr;
  ResourceLoad load = LoadResourceFolder(folder);
  if (load.resource == nullptr) {
    H().Log(load.error);
    return nullptr;
  }
  if (faults.resourceLacksDescription) load.resource->descriptions.erase(kDescriptionName);
  if (faults.resourceLacksDisplayName) load.resource->strings.erase(kDisplayNameString);
  ++g_liveResources;
  return reinterpret_cast<HResource*>(load.resource.release());
}

const char* ResourceString(const HResource* resource, Int32 id) {
  const auto& strings = Res(resource)->strings;
  const auto it = strings.find(id);
  return it != strings.end() ? it->second.c_str() : nullptr;
}

// ---- Gradient library --------------------------------------------------------------------------

const char* PrepareRenderData(const HGradient* gradient, const sdk::RenderPrep*,
                              HRenderData** out) {
  *out = nullptr;
  const Faults& faults = H().GetFaults();
  if (gradient == nullptr) return "Gradient::PrepareRenderData(): no gradient.";
  if (faults.gradientPrepareFails) return "Gradient::PrepareRenderData(): preparation failed.";
  if (faults.gradientRenderDataEmpty) return nullptr;
  *out = reinterpret_cast<HRenderData*>(G(gradient)->Prepare());
  return nullptr;
}

// ---- Materials ---------------------------------------------------------------------------------

Material* AsMaterial(HNode* node) { return dynamic_cast<Material*>(FromHandle(node)); }

}  // namespace

int LiveResources() { return g_liveResources.load(); }

const sdk::GradientLibrary& GradientLibraryTable() {
  static const sdk::GradientLibrary table = {
      sizeof(sdk::GradientLibrary),
      []() -> HGradient* {
        if (!H().GrantRequest(AllocationKind::kGradient)) return nullptr;
        return reinterpret_cast<HGradient*>(new GradientData());
      },
      [](HGradient* g) { delete G(g); },
      [](HGradient* g, Int32 id, const HValue* v) {
        const Entry& entry = V(v)->entry;
        if (const auto* i = std::get_if<Int32>(&entry)) {
          G(g)->SetData(id, *i);
          return true;
        }
        return false;
      },
      [](HGradient* g, const sdk::GradientKnot* knot) { return G(g)->InsertKnot(*knot); },
      PrepareRenderData,
      []() -> const HRenderData* {
        return H().GetFaults().gradientDefaultRenderData
                   ? reinterpret_cast<const HRenderData*>(DefaultRenderData())
                   : nullptr;
      },
      [](const HRenderData* r, Float t) { return R(r)->Calc(t); },
      [](HRenderData* r) { R(r)->Release(); },
  };
  return table;
}

sdk::HostServices MakeServices() {
  sdk::HostServices s{};
  s.size = sizeof(sdk::HostServices);
  s.apiVersion = sdk::kApiVersion;

  s.memAlloc = [](std::size_t bytes) { return H().MemAlloc(bytes); };
  s.memFree = [](void* block) { H().MemFree(block); };

  s.diagOutput = [](Int32 flags, const char* text, const char* source, Int32 line) {
    H().AddDiagnostic({flags, text != nullptr ? text : "", source != nullptr ? source : "", line});
  };

  s.resourceLoad = LoadResource;
  s.resourceRelease = [](HResource* r) {
    --g_liveResources;
    delete reinterpret_cast<Resource*>(r);
  };
  s.resourceString = ResourceString;

  s.registerDescription = [](Int32 id, const char* name, const HResource* resource) {
    return resource != nullptr && name != nullptr &&
           H().RegisterDescription(id, name, *Res(resource));
  };
  s.registerShader = [](Int32 id, const char* displayName, Int32 info, const sdk::ShaderClass* cls,
                        const char* descriptionName, Int32 diskLevel) {
    return H().RegisterShader({id, displayName != nullptr ? displayName : "", info, cls,
                               descriptionName != nullptr ? descriptionName : "", diskLevel});
  };

  s.findLibrary = [](Int32 id) -> const void* {
    H().CountLibraryLookup(id);
    const auto& missing = H().GetFaults().missingLibraries;
    if (!missing.empty() && missing.count(id) != 0) return nullptr;
    switch (id) {
      case sdk::kLibraryGradient:
        return &GradientLibraryTable();
      case sdk::kLibraryDescription:
        return &DescriptionLibraryTable();
      case sdk::kLibraryLayerShader:
        return &LayerShaderLibraryTable();
      default:
        return nullptr;
    }
  };

  s.nodeContainer = [](HNode* node) {
    return reinterpret_cast<HContainer*>(&FromHandle(node)->Data());
  };
  s.getBool = [](const HContainer* c, Int32 id, bool f) { return C(c)->GetBool(id, f); };
  s.getInt32 = [](const HContainer* c, Int32 id, Int32 f) { return C(c)->GetInt32(id, f); };
  s.getFloat = [](const HContainer* c, Int32 id, Float f) { return C(c)->GetFloat(id, f); };
  s.getCustomData = [](const HContainer* c, Int32 id, Int32 type) -> void* {
    if (type != sdk::kTypeGradient) return nullptr;
    return const_cast<GradientData*>(C(c)->GetGradient(id));
  };
  s.setBool = [](HContainer* c, Int32 id, bool v) { C(c)->Set(id, v); };
  s.setInt32 = [](HContainer* c, Int32 id, Int32 v) { C(c)->Set(id, v); };
  s.setFloat = [](HContainer* c, Int32 id, Float v) { C(c)->Set(id, v); };
  s.setString = [](HContainer* c, Int32 id, const char* v) {
    C(c)->Set(id, std::string(v != nullptr ? v : ""));
  };
  s.setLink = [](HContainer* c, Int32 id, HNode* target) {
    C(c)->Set(id, target != nullptr ? FromHandle(target)->GetLink() : Link{});
  };
  s.setValue = [](HContainer* c, Int32 id, const HValue* v) { C(c)->Set(id, V(v)->entry); };

  s.valueNew = []() { return reinterpret_cast<HValue*>(new Value()); };
  s.valueSetInt32 = [](HValue* v, Int32 value) { V(v)->entry = value; };
  s.valueSetFloat = [](HValue* v, Float value) { V(v)->entry = value; };
  s.valueSetCustom = [](HValue* v, Int32 type, const void* data) {
    if (type == sdk::kTypeGradient && data != nullptr) {
      V(v)->entry = *static_cast<const GradientData*>(data);
    } else {
      V(v)->entry = std::monostate{};
    }
  };
  s.valueType = [](const HValue* v) { return TypeCode(V(v)->entry); };
  s.valueLink = [](const HValue* v) -> const HLink* {
    const auto* pointer = std::get_if<LinkPointer>(&V(v)->entry);
    return pointer != nullptr && pointer->link.serial != 0
               ? reinterpret_cast<const HLink*>(&pointer->link)
               : nullptr;
  };
  s.valueFree = [](HValue* v) { delete V(v); };

  s.nodeType = [](const sdk::HNode* node) { return FromHandle(node)->Type(); };
  s.nodeDocument = [](HNode* node) { return ToHandle(FromHandle(node)->GetDocument()); };
  s.nodeMainOwner = [](HNode* node) { return ToHandle(FromHandle(node)->GetMainOwner()); };
  s.nodeParent = [](HNode* node) { return ToHandle(FromHandle(node)->Parent()); };
  s.nodeClone = [](HNode* node, Int32 flags) -> HNode* {
    if (!H().GrantRequest(AllocationKind::kNode)) return nullptr;
    return ToHandle(H().Clone(*FromHandle(node), flags).release());
  };
  s.nodeRemove = [](HNode* node) {
    [[maybe_unused]] Node* owned = FromHandle(node)->Detach().release();  // the caller owns it
  };
  s.nodeFree = [](HNode* node) {
    Node* raw = FromHandle(node);
    if (raw == nullptr) return;
    std::unique_ptr<Node> owned = raw->Detach();
    if (owned == nullptr) owned.reset(raw);
  };
  s.nodeMessage = [](HNode* node, Int32 type, void*) {
    H().GetRecords().nodeMessages.push_back({FromHandle(node)->Serial(), type});
    return true;
  };
  s.nodeSetParameter = [](HNode* node, const sdk::ParamPath* id, const HValue* v, Int32 flags) {
    return FromHandle(node)->SetParameter(*id, *V(v), flags);
  };

  s.shaderAlloc = [](Int32 type) -> HNode* {
    if (!H().GrantRequest(AllocationKind::kNode)) return nullptr;
    return ToHandle(H().Allocate(type).release());
  };
  s.shaderInitRender = [](HNode* shader, const sdk::RenderPrep* prep) {
    return FromHandle(shader)->InitRender(*prep);
  };
  s.shaderSample = [](HNode* shader, sdk::Sample* sample) {
    return FromHandle(shader)->Sample(sample);
  };
  s.shaderFreeRender = [](HNode* shader) { FromHandle(shader)->FreeRender(); };
  s.shaderBaseMessage = [](HNode*, Int32, void*) { return H().GetFaults().baseMessageResult; };
  s.shaderBaseGetDDescription = [](HNode*, sdk::HDescription*, UInt32*) {
    return H().GetFaults().baseDescriptionResult;
  };

  s.materialChannel = [](HNode* material, Int32 number) -> HChannel* {
    Material* m = AsMaterial(material);
    return m != nullptr ? reinterpret_cast<HChannel*>(m->GetChannel(number)) : nullptr;
  };
  s.channelShader = [](HChannel* channel) {
    auto* c = reinterpret_cast<Material::Channel*>(channel);
    return ToHandle(c->material->ChannelShader(c->number));
  };
  s.materialInsertShader = [](HNode* material, HNode* shader) {
    Node* raw = FromHandle(shader);
    std::unique_ptr<Node> owned = raw->Detach();
    if (owned == nullptr) owned.reset(raw);
    FromHandle(material)->InsertChild(std::move(owned), true);
  };
  s.materialUpdate = [](HNode* material, bool first, bool second) {
    H().GetRecords().materialUpdates.push_back({FromHandle(material)->Serial(), first, second});
  };
  s.addGlobalEvent = [](Int32 flags) { H().GetRecords().events.push_back(flags); };

  s.linkResolve = [](const HLink* link, HNode* document, Int32 type) {
    if (link == nullptr) return static_cast<HNode*>(nullptr);
    return ToHandle(H().Resolve(*reinterpret_cast<const Link*>(link), FromHandle(document), type));
  };
  s.activeDocument = []() { return ToHandle(H().ActiveDocument()); };
  s.renderSettings = [](HNode* document) {
    return ToHandle(H().RenderSettings(FromHandle(document)));
  };

  // Recorded, never run: a real host would show a dialog or hand the file to the desktop.
  s.messageBox = [](const char* text, Int32 style) {
    H().GetRecords().messageBoxes.push_back({text != nullptr ? text : "", style});
  };
  s.openWithSystem = [](const char* path) {
    H().GetRecords().openedFiles.push_back(path != nullptr ? path : "");
    std::error_code ec;
    return path != nullptr && std::filesystem::exists(path, ec);
  };
  return s;
}

}  // namespace corvane::host
