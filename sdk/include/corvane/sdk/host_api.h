// The one narrow waist between the host and a plug-in library.
//
// The host hands the plug-in a single versioned table of C functions at system start; the plug-in
// links against nothing of the host and reaches every host service through this table. Reading it
// is the quickest way to learn what a plug-in can do to a scene. The host calls back into the
// plug-in only through `c4d_main` and through the ShaderClass table given at registration.
#pragma once

#include "corvane/sdk/host_ids.h"
#include "corvane/sdk/types.h"

namespace corvane::sdk {

// ---- The exported entry -----------------------------------------------------------------------

// c4d_main(action, a, b) with these actions:
//   kActionSystemInit: a = const HostServices*, b = plug-in folder (UTF-8); answers 0 to refuse.
//   kActionMessage:    a = message ID (cast from intptr_t), b = message data.
//   kActionStart:      answers whether the plug-in started.
//   kActionEnd:        last call; the module resource and the plug-in folder are released after it.
enum EntryAction : Int32 {
  kActionSystemInit = 1,
  kActionMessage = 2,
  kActionStart = 3,
  kActionEnd = 4,
};

using EntryFunction = Int32 (*)(Int32 action, void* a, void* b);

// The module's bookkeeping record, exported as `g_maxon`; the host reads it after loading.
struct ModuleInfo {
  UInt32 size;
  Int32 apiVersion;
  const char* moduleId;  // reverse-domain module identifier
};

// ---- Shader plug-ins --------------------------------------------------------------------------

// The callbacks of one registered shader type. `self` is what `alloc` returned.
struct ShaderClass {
  UInt32 size;
  void* (*alloc)();  // null when memory is exhausted
  void (*destroy)(void* self);
  bool (*init)(void* self, HNode* node);
  void (*free)(void* self, HNode* node);
  bool (*message)(void* self, HNode* node, Int32 type, void* data);
  bool (*getDDescription)(void* self, HNode* node, HDescription* description, UInt32* flags);
  bool (*getDEnabling)(void* self, HNode* node, const ParamPath* id, const HValue* current,
                       Int32 flags, const HContainer* itemDescription);
  Int32 (*initRender)(void* self, HNode* node, const RenderPrep* prep);
  void (*freeRender)(void* self, HNode* node);
  Vec3 (*output)(void* self, HNode* node, Sample* sample);
  UInt32 (*getRenderInfo)(void* self, HNode* node);
};

// ---- Host libraries, looked up by ID ----------------------------------------------------------

inline constexpr Int32 kLibraryDescription = 1000467;
inline constexpr Int32 kLibraryGradient = 1000480;
inline constexpr Int32 kLibraryLayerShader = 450000055;

struct GradientLibrary {
  UInt32 size;
  HGradient* (*alloc)();
  void (*free)(HGradient* gradient);
  bool (*setData)(HGradient* gradient, Int32 id, const HValue* value);
  Int32 (*insertKnot)(HGradient* gradient, const GradientKnot* knot);  // -1 on failure
  // Null error text on success, with *out a new reference (possibly null: empty render data).
  const char* (*prepareRenderData)(const HGradient* gradient, const RenderPrep* prep,
                                   HRenderData** out);
  const HRenderData* (*defaultRenderData)();  // host default for empty references, or null
  Vec3 (*calcPixel)(const HRenderData* data, Float t);
  void (*releaseRenderData)(HRenderData* data);
};

struct DescriptionLibrary {
  UInt32 size;
  bool (*load)(HDescription* description, Int32 nodeType);
  const ParamPath* (*singleId)(const HDescription* description);  // null: the whole description
  HContainer* (*parameter)(HDescription* description, const ParamPath* id);  // null: no record
  bool (*isPartOf)(const ParamPath* id, const ParamPath* of);
  Int32 (*commandFirstId)(const CommandRecord* command);
};

struct LayerShaderLibrary {
  UInt32 size;
  HLayer* (*first)(HNode* layerShader);
  HLayer* (*next)(HLayer* layer);
  Int32 (*kind)(const HLayer* layer);
  bool (*getParameter)(const HLayer* layer, Int32 id, HValue* out);
};

// ---- The service table ------------------------------------------------------------------------

struct HostServices {
  UInt32 size;
  Int32 apiVersion;

  // Memory: null when the host refuses the storage.
  void* (*memAlloc)(std::size_t bytes);
  void (*memFree)(void* block);

  // Diagnostics, kept by the host with their flags and source position.
  void (*diagOutput)(Int32 flags, const char* text, const char* source, Int32 line);

  // Resources of the plug-in's folder.
  HResource* (*resourceLoad)(const char* folder);  // null when the folder cannot be loaded
  void (*resourceRelease)(HResource* resource);
  const char* (*resourceString)(const HResource* resource, Int32 id);  // null when missing

  // Registration: the description, then the shader bound to it.
  bool (*registerDescription)(Int32 id, const char* name, const HResource* resource);
  bool (*registerShader)(Int32 id, const char* displayName, Int32 info, const ShaderClass* cls,
                         const char* descriptionName, Int32 diskLevel);

  // Host libraries by ID; null when a library is missing.
  const void* (*findLibrary)(Int32 id);

  // Parameter containers.
  HContainer* (*nodeContainer)(HNode* node);
  bool (*getBool)(const HContainer* c, Int32 id, bool fallback);
  Int32 (*getInt32)(const HContainer* c, Int32 id, Int32 fallback);
  Float (*getFloat)(const HContainer* c, Int32 id, Float fallback);
  void* (*getCustomData)(const HContainer* c, Int32 id, Int32 type);  // null unless that type
  void (*setBool)(HContainer* c, Int32 id, bool value);
  void (*setInt32)(HContainer* c, Int32 id, Int32 value);
  void (*setFloat)(HContainer* c, Int32 id, Float value);
  void (*setString)(HContainer* c, Int32 id, const char* value);
  void (*setLink)(HContainer* c, Int32 id, HNode* target);
  void (*setValue)(HContainer* c, Int32 id, const HValue* value);  // stores a copy

  // Value records.
  HValue* (*valueNew)();
  void (*valueSetInt32)(HValue* v, Int32 value);
  void (*valueSetFloat)(HValue* v, Float value);
  void (*valueSetCustom)(HValue* v, Int32 type, const void* data);  // copies the data
  Int32 (*valueType)(const HValue* v);
  const HLink* (*valueLink)(const HValue* v);  // the link a type-14 record points to, or null
  void (*valueFree)(HValue* v);

  // Nodes.
  Int32 (*nodeType)(const HNode* node);
  HNode* (*nodeDocument)(HNode* node);
  HNode* (*nodeMainOwner)(HNode* node);
  HNode* (*nodeParent)(HNode* node);  // parent in the node hierarchy
  HNode* (*nodeClone)(HNode* node, Int32 flags);
  void (*nodeRemove)(HNode* node);
  void (*nodeFree)(HNode* node);  // with everything beneath it
  bool (*nodeMessage)(HNode* node, Int32 type, void* data);
  bool (*nodeSetParameter)(HNode* node, const ParamPath* id, const HValue* value, Int32 flags);

  // Shaders the plug-in drives itself, and the base behaviours of every shader.
  HNode* (*shaderAlloc)(Int32 type);
  Int32 (*shaderInitRender)(HNode* shader, const RenderPrep* prep);
  Vec3 (*shaderSample)(HNode* shader, Sample* sample);
  void (*shaderFreeRender)(HNode* shader);
  bool (*shaderBaseMessage)(HNode* node, Int32 type, void* data);
  bool (*shaderBaseGetDDescription)(HNode* node, HDescription* description, UInt32* flags);

  // Materials.
  HChannel* (*materialChannel)(HNode* material, Int32 number);
  HNode* (*channelShader)(HChannel* channel);
  void (*materialInsertShader)(HNode* material, HNode* shader);  // at the head of its list
  void (*materialUpdate)(HNode* material, bool first, bool second);
  void (*addGlobalEvent)(Int32 flags);

  // Links and documents.
  HNode* (*linkResolve)(const HLink* link, HNode* document, Int32 type);  // type 0: any
  HNode* (*activeDocument)();
  HNode* (*renderSettings)(HNode* document);  // the active render settings, or null

  // User-facing services.
  void (*messageBox)(const char* text, Int32 style);
  bool (*openWithSystem)(const char* path);
};

}  // namespace corvane::sdk
