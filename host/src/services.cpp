// The service table handed to every plug-in: each entry turns handles back into host objects
// and asks the host. Entries called while rendering (gradient preparation and lookup, child
// sampling, the active document) take no lock and allocate nothing.
#include <atomic>
#include <filesystem>
#include <new>

#include "corvane/host/host.h"
#include "corvane/host/shaders.h"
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

// Fills the function tables through which a plug-in calls the host: MakeServices() builds the
// general one, and its findLibrary entry hands out the gradient table and two others. Apart from a
// count of live resources, the state lies in the objects behind the handles and in
// Host::Current(). The host's faults can turn an answer into a refusal or an empty result, and its
// records keep what the plug-in did, such as messages, updates and entry writes. Objects made for
// the plug-in are its own until it passes them back through the matching entry.
Host& H() { return Host::Current(); }

// Raised when LoadResource hands a resource out and lowered by resourceRelease, so what remains
// was not given back.
std::atomic<int> g_liveResources{0};

// These helpers only reinterpret the pointer; nothing checks it at run time, so a handle must be
// one made from the same host type. The const overloads keep a const handle from becoming
// writable.
Container* C(HContainer* c) { return reinterpret_cast<Container*>(c); }
const Container* C(const HContainer* c) { return reinterpret_cast<const Container*>(c); }

// Notes a write of entry `id` of `c` for a press's report.
void Journal(const HContainer* c, Int32 id) {
  Records& records = H().GetRecords();
  if (records.journalWrites) records.entryWrites.push_back({c, id});
}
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

HResource* LoadResource(const char* folder) noexcept {
  return Contained<HResource*>(nullptr, [&]() -> HResource* {
    const Faults& faults = H().GetFaults();
    if (faults.resourceFolderMissing) return nullptr;
    ResourceLoad load = LoadResourceFolder(folder);
    if (load.resource == nullptr) {
      H().Log(load.error);
      return nullptr;
    }
    // Taken out after a full load, so the plug-in gets a working resource that lacks just these
    // entries; erasing one that is not there does nothing.
    for (const std::string& name : faults.resourceLacksDescriptions) {
      load.resource->descriptions.erase(name);
    }
    for (const Int32 id : faults.resourceLacksStrings) load.resource->strings.erase(id);
    // Counted after the last step that can throw, so a failed load leaves the count alone.
    // release() then passes ownership to the plug-in.
    ++g_liveResources;
    return reinterpret_cast<HResource*>(load.resource.release());
  });
}

const char* ResourceString(const HResource* resource, Int32 id) noexcept {
  const auto& strings = Res(resource)->strings;
  const auto it = strings.find(id);
  // The text belongs to the resource and is gone once that is released. An unknown ID gives null,
  // not an empty string.
  return it != strings.end() ? it->second.c_str() : nullptr;
}

// ---- Gradient library --------------------------------------------------------------------------

const char* PrepareRenderData(const HGradient* gradient, const sdk::RenderPrep*,
                              HRenderData** out) noexcept {
  *out = nullptr;
  const Faults& faults = H().GetFaults();
  if (gradient == nullptr) return "Gradient::PrepareRenderData(): no gradient.";
  if (faults.gradientPrepareFails) return "Gradient::PrepareRenderData(): preparation failed.";
  // The return value is the error text, so this null means success although *out is null too: no
  // error does not prove that there is data.
  if (faults.gradientRenderDataEmpty) return nullptr;
  *out = reinterpret_cast<HRenderData*>(G(gradient)->Prepare());
  return nullptr;
}

// ---- Materials ---------------------------------------------------------------------------------

Material* AsMaterial(HNode* node) { return dynamic_cast<Material*>(FromHandle(node)); }

}  // namespace

int LiveResources() { return g_liveResources.load(); }

const sdk::GradientLibrary& GradientLibraryTable() {
  // The initialisers are matched to the struct's members by position, so their order must follow
  // its declaration. The table is static because findLibrary gives out its address.
  static const sdk::GradientLibrary table = {
      sizeof(sdk::GradientLibrary),
      []() noexcept -> HGradient* {
        return Contained<HGradient*>(nullptr, []() -> HGradient* {
          if (!H().GrantRequest(AllocationKind::kGradient)) return nullptr;
          return reinterpret_cast<HGradient*>(new (std::nothrow) GradientData());
        });
      },
      [](HGradient* g) noexcept { delete G(g); },
      [](HGradient* g, Int32 id, const HValue* v) noexcept {
        return Contained(false, [&] {
          const Entry& entry = V(v)->entry;
          // Only an Int32 value can be set; with another type the gradient stays as it was and the
          // answer is false.
          if (const auto* i = std::get_if<Int32>(&entry)) {
            G(g)->SetData(id, *i);
            return true;
          }
          return false;
        });
      },
      [](HGradient* g, const sdk::GradientKnot* knot) noexcept {
        return Contained<Int32>(-1, [&] { return G(g)->InsertKnot(*knot); });
      },
      PrepareRenderData,
      []() noexcept -> const HRenderData* {
        return Contained<const HRenderData*>(nullptr, []() -> const HRenderData* {
          // Null unless the host's gradientDefaultRenderData is set. The data belongs to the
          // static gradient, so the handle is const and is not one for the plug-in to release.
          return H().GetFaults().gradientDefaultRenderData
                     ? reinterpret_cast<const HRenderData*>(DefaultRenderData())
                     : nullptr;
        });
      },
      // Per sample: a lookup and a counter, neither of which throws.
      [](const HRenderData* r, Float t) noexcept { return R(r)->Calc(t); },
      [](HRenderData* r) noexcept { R(r)->Release(); },
  };
  return table;
}

// Every entry is noexcept. Those that allocate or record (and so may run out of memory) contain
// what they throw and answer as a refusal: null, false, -1 or nothing done. The rest only look up,
// count or compute and cannot throw; per-sample ones among them (the container getters, the
// active document, child sampling) take no try block.
sdk::HostServices MakeServices() {
  sdk::HostServices s{};
  s.size = sizeof(sdk::HostServices);
  s.apiVersion = sdk::kApiVersion;

  s.memAlloc = [](std::size_t bytes) noexcept {
    return Contained<void*>(nullptr, [&] { return H().MemAlloc(bytes); });
  };
  s.memFree = [](void* block) noexcept { Contained([&] { H().MemFree(block); }); };

  s.diagOutput = [](Int32 flags, const char* text, const char* source, Int32 line) noexcept {
    Contained([&] {
      H().AddDiagnostic(
          {flags, text != nullptr ? text : "", source != nullptr ? source : "", line});
    });
  };

  s.resourceLoad = LoadResource;
  s.resourceRelease = [](HResource* r) noexcept {
    --g_liveResources;
    delete reinterpret_cast<Resource*>(r);
  };
  s.resourceString = ResourceString;

  s.registerDescription = [](Int32 id, const char* name, const HResource* resource) noexcept {
    return Contained(false, [&] {
      return resource != nullptr && name != nullptr &&
             H().RegisterDescription(id, name, *Res(resource));
    });
  };
  s.registerShader = [](Int32 id, const char* displayName, Int32 info, const sdk::ShaderClass* cls,
                        const char* descriptionName, Int32 diskLevel) noexcept {
    return Contained(false, [&] {
      return H().RegisterShader({id, displayName != nullptr ? displayName : "", info, cls,
                                 descriptionName != nullptr ? descriptionName : "", diskLevel});
    });
  };

  s.findLibrary = [](Int32 id) noexcept -> const void* {
    return Contained<const void*>(nullptr, [&]() -> const void* {
      // Counted before anything is refused, so lookups of missing and unknown libraries are in the
      // count as well.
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
    });
  };

  s.nodeContainer = [](HNode* node) noexcept {
    // The address of the node's own container, not a copy: writes through the handle change the
    // node, and it is good only while the node lives.
    return reinterpret_cast<HContainer*>(&FromHandle(node)->Data());
  };
  s.getBool = [](const HContainer* c, Int32 id, bool f) noexcept { return C(c)->GetBool(id, f); };
  s.getInt32 = [](const HContainer* c, Int32 id, Int32 f) noexcept {
    return C(c)->GetInt32(id, f);
  };
  s.getFloat = [](const HContainer* c, Int32 id, Float f) noexcept {
    return C(c)->GetFloat(id, f);
  };
  s.getCustomData = [](const HContainer* c, Int32 id, Int32 type) noexcept -> void* {
    if (type != sdk::kTypeGradient) return nullptr;
    // The container's gradient, writable though c is const. Changes made to it through the
    // gradient library are not journalled.
    return const_cast<GradientData*>(C(c)->GetGradient(id));
  };
  // A value that cannot be stored (no memory) leaves the entry as it was.
  s.setBool = [](HContainer* c, Int32 id, bool v) noexcept {
    Contained([&] {
      // Journalled first, here and in the setters below: if there is no memory for the record, the
      // exception skips the write too, so a stored value never lacks its record while journalling
      // is on. The reverse can happen, as a recorded write may still fail.
      Journal(c, id);
      C(c)->Set(id, v);
    });
  };
  s.setInt32 = [](HContainer* c, Int32 id, Int32 v) noexcept {
    Contained([&] {
      Journal(c, id);
      C(c)->Set(id, v);
    });
  };
  s.setFloat = [](HContainer* c, Int32 id, Float v) noexcept {
    Contained([&] {
      Journal(c, id);
      C(c)->Set(id, v);
    });
  };
  s.setString = [](HContainer* c, Int32 id, const char* v) noexcept {
    Contained([&] {
      Journal(c, id);
      C(c)->Set(id, std::string(v != nullptr ? v : ""));
    });
  };
  s.setLink = [](HContainer* c, Int32 id, HNode* target) noexcept {
    Contained([&] {
      Journal(c, id);
      // What is stored is the target's link, not its address. A null target overwrites the entry
      // with an empty link.
      C(c)->Set(id, target != nullptr ? FromHandle(target)->GetLink() : Link{});
    });
  };
  s.setValue = [](HContainer* c, Int32 id, const HValue* v) noexcept {
    Contained([&] {
      Journal(c, id);
      // Copies the entry whatever type it holds; v stays the plug-in's and still has to be freed.
      C(c)->Set(id, V(v)->entry);
    });
  };

  s.valueNew = []() noexcept {
    return Contained<HValue*>(nullptr,
                              [] { return reinterpret_cast<HValue*>(new (std::nothrow) Value()); });
  };
  s.valueSetInt32 = [](HValue* v, Int32 value) noexcept {
    Contained([&] { V(v)->entry = value; });
  };
  s.valueSetFloat = [](HValue* v, Float value) noexcept {
    Contained([&] { V(v)->entry = value; });
  };
  s.valueSetCustom = [](HValue* v, Int32 type, const void* data) noexcept {
    Contained([&] {
      if (type == sdk::kTypeGradient && data != nullptr) {
        // The value gets its own copy, so the plug-in may change or delete its gradient
        // afterwards.
        V(v)->entry = *static_cast<const GradientData*>(data);
      } else {
        // Another type or null data empties the value instead of keeping what it held before.
        V(v)->entry = std::monostate{};
      }
    });
  };
  s.valueType = [](const HValue* v) noexcept { return TypeCode(V(v)->entry); };
  s.valueLink = [](const HValue* v) noexcept -> const HLink* {
    const auto* pointer = std::get_if<LinkPointer>(&V(v)->entry);
    // Serial 0 counts as no link. The pointer leads into the value, so it holds only until the
    // value is set again or freed.
    return pointer != nullptr && pointer->link.serial != 0
               ? reinterpret_cast<const HLink*>(&pointer->link)
               : nullptr;
  };
  s.valueFree = [](HValue* v) noexcept { delete V(v); };

  s.nodeType = [](const sdk::HNode* node) noexcept { return FromHandle(node)->Type(); };
  s.nodeDocument = [](HNode* node) noexcept { return ToHandle(FromHandle(node)->GetDocument()); };
  s.nodeMainOwner = [](HNode* node) noexcept { return ToHandle(FromHandle(node)->GetMainOwner()); };
  s.nodeParent = [](HNode* node) noexcept { return ToHandle(FromHandle(node)->Parent()); };
  s.nodeClone = [](HNode* node, Int32 flags) noexcept -> HNode* {
    return Contained<HNode*>(nullptr, [&]() -> HNode* {
      if (!H().GrantRequest(AllocationKind::kNode)) return nullptr;
      // release() gives up the host's ownership, so the plug-in has to insert the clone somewhere
      // or pass it to nodeFree.
      return ToHandle(H().Clone(*FromHandle(node), flags).release());
    });
  };
  s.nodeRemove = [](HNode* node) noexcept {
    [[maybe_unused]] Node* owned = FromHandle(node)->Detach().release();  // the caller owns it
  };
  s.nodeFree = [](HNode* node) noexcept {
    Node* raw = FromHandle(node);
    if (raw == nullptr) return;
    // A node in a tree is handed over by Detach(); for a loose one that gives null, and the raw
    // pointer is taken over instead. Either way one owner deletes it at the end of this function,
    // after it has left its parent.
    std::unique_ptr<Node> owned = raw->Detach();
    if (owned == nullptr) owned.reset(raw);
  };
  s.nodeMessage = [](HNode* node, Int32 type, void*) noexcept {
    return Contained(false, [&] {
      // Recorded but not delivered to the node; the answer is true whenever the record could be
      // made. The record holds the serial, so reading it later does not touch a node that may be
      // gone.
      H().GetRecords().nodeMessages.push_back({FromHandle(node)->Serial(), type});
      return true;
    });
  };
  s.nodeSetParameter = [](HNode* node, const sdk::ParamPath* id, const HValue* v,
                          Int32 flags) noexcept {
    return Contained(false, [&] {
      const bool set = FromHandle(node)->SetParameter(*id, *V(v), flags);
      // A path of depth 0 has no level[0] to name. For a deeper path the first level is
      // journalled: a write to 2 inside entry 1000 is recorded as 1000.
      if (set && id->depth >= 1) {
        Journal(reinterpret_cast<const HContainer*>(&FromHandle(node)->Data()), id->level[0].id);
      }
      return set;
    });
  };

  s.shaderAlloc = [](Int32 type) noexcept -> HNode* {
    return Contained<HNode*>(nullptr, [&]() -> HNode* {
      if (!H().GrantRequest(AllocationKind::kNode)) return nullptr;
      return ToHandle(H().Allocate(type).release());
    });
  };
  // A preparation that cannot be made is refused as failed preparations are (non-zero).
  s.shaderInitRender = [](HNode* shader, const sdk::RenderPrep* prep) noexcept {
    return Contained<Int32>(-1, [&] { return FromHandle(shader)->InitRender(*prep); });
  };
  s.shaderSample = [](HNode* shader, sdk::Sample* sample) noexcept {
    return FromHandle(shader)->Sample(sample);
  };
  s.shaderFreeRender = [](HNode* shader) noexcept {
    Contained([&] { FromHandle(shader)->FreeRender(); });
  };
  s.shaderBaseMessage = [](HNode*, Int32, void*) noexcept {
    // The arguments are not used: this answer and the next are whatever the host's faults are set
    // to.
    return H().GetFaults().baseMessageResult;
  };
  s.shaderBaseGetDDescription = [](HNode*, sdk::HDescription*, UInt32*) noexcept {
    return H().GetFaults().baseDescriptionResult;
  };

  s.materialChannel = [](HNode* material, Int32 number) noexcept -> HChannel* {
    Material* m = AsMaterial(material);
    return m != nullptr ? reinterpret_cast<HChannel*>(m->GetChannel(number)) : nullptr;
  };
  s.channelShader = [](HChannel* channel) noexcept {
    auto* c = reinterpret_cast<Material::Channel*>(channel);
    return ToHandle(c->material->ChannelShader(c->number));
  };
  s.materialInsertShader = [](HNode* material, HNode* shader) noexcept {
    Node* raw = FromHandle(shader);
    // Ownership is taken as in nodeFree, from the old parent or from the plug-in, so a shader can
    // be moved from one place to another. The plug-in must not free it after this call, whether or
    // not the insertion worked.
    std::unique_ptr<Node> owned = raw->Detach();
    if (owned == nullptr) owned.reset(raw);
    // Not inserted (no memory): the shader is freed, as the material would have owned it.
    Contained([&] { FromHandle(material)->InsertChild(std::move(owned), true); });
  };
  s.materialUpdate = [](HNode* material, bool first, bool second) noexcept {
    Contained([&] {
      H().GetRecords().materialUpdates.push_back({FromHandle(material)->Serial(), first, second});
    });
  };
  s.addGlobalEvent = [](Int32 flags) noexcept {
    Contained([&] { H().GetRecords().events.push_back(flags); });
  };

  s.linkResolve = [](const HLink* link, HNode* document, Int32 type) noexcept {
    // Null is accepted because valueLink gives null for a value without a link. The cast gives
    // both returns one type, which the lambda needs to deduce its own.
    if (link == nullptr) return static_cast<HNode*>(nullptr);
    return ToHandle(H().Resolve(*reinterpret_cast<const Link*>(link), FromHandle(document), type));
  };
  s.activeDocument = []() noexcept { return ToHandle(H().ActiveDocument()); };
  s.renderSettings = [](HNode* document) noexcept {
    return ToHandle(H().RenderSettings(FromHandle(document)));
  };

  // Recorded, never run: a real host would show a dialog or hand the file to the desktop.
  s.messageBox = [](const char* text, Int32 style) noexcept {
    Contained([&] {
      H().GetRecords().messageBoxes.push_back({text != nullptr ? text : "", style});
    });
  };
  s.openWithSystem = [](const char* path) noexcept {
    return Contained(false, [&] {
      H().GetRecords().openedFiles.push_back(path != nullptr ? path : "");
      std::error_code ec;
      // True means only that the path exists. The overload with ec answers false instead of
      // throwing when the path cannot be looked at, and a null path is recorded as an empty one.
      return path != nullptr && std::filesystem::exists(path, ec);
    });
  };
  return s;
}

}  // namespace corvane::host
