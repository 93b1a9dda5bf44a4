// The plug-in side of the SDK layer: thin C++ wrappers over the host's service table. Everything
// here is linked into the plug-in library; nothing of it throws.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "corvane/sdk/host_api.h"

namespace corvane::sdk {

namespace detail {
// Set at system start and cleared after the end action; read on every host call, so it is a
// plain pointer rather than something behind a function.
extern const HostServices* g_services;
}  // namespace detail

// The table and folder captured at system start. Valid from then until the end action.
inline const HostServices& Host() { return *detail::g_services; }
const std::string& PluginFolder();

// ---- Module handlers, written by the plug-in ---------------------------------------------------

bool ModuleStart();
bool ModuleMessage(Int32 id, void* data);
void ModuleEnd();

// The module's reverse-domain identifier, defined once by the plug-in with CORVANE_MODULE_ID.
extern const char kModuleId[];
#define CORVANE_MODULE_ID(text) extern const char corvane::sdk::kModuleId[] = text

// ---- Host libraries ----------------------------------------------------------------------------

// The ID of each library the plug-in uses, and its place in the module's cache.
template <class Library>
struct LibraryTraits;
template <>
struct LibraryTraits<DescriptionLibrary> {
  static constexpr Int32 kId = kLibraryDescription;
  static constexpr int kSlot = 0;
};
template <>
struct LibraryTraits<GradientLibrary> {
  static constexpr Int32 kId = kLibraryGradient;
  static constexpr int kSlot = 1;
};
template <>
struct LibraryTraits<LayerShaderLibrary> {
  static constexpr Int32 kId = kLibraryLayerShader;
  static constexpr int kSlot = 2;
};

namespace detail {
inline constexpr int kLibrarySlots = 3;
// The host's answer for each library since its first use: null until then, &g_noLibrary when the
// host had none (or one too old for us). Cleared after the end action, with the service table.
extern std::atomic<const void*> g_libraries[kLibrarySlots];
extern const char g_noLibrary;
// Asks the host once and keeps the answer; when render threads race to the first use, the first
// answer stored is the one every caller gets.
const void* LookUpLibrary(int slot, Int32 id, std::size_t tableSize);
}  // namespace detail

// Looked up on the first use in the module's life and kept: a library the host lacked then stays
// missing (its calls yield null, false, 0 or -1), and the host is not asked again.
template <class Library>
const Library* FindLibrary() {
  using Traits = LibraryTraits<Library>;
  const void* found = detail::g_libraries[Traits::kSlot].load(std::memory_order_acquire);
  if (found == nullptr) [[unlikely]] {
    found = detail::LookUpLibrary(Traits::kSlot, Traits::kId, sizeof(Library));
  }
  return found != &detail::g_noLibrary ? static_cast<const Library*>(found) : nullptr;
}

// ---- Memory ------------------------------------------------------------------------------------

template <class T, class... Args>
T* HostNew(Args&&... args) {
  void* storage = Host().memAlloc(sizeof(T));
  return storage != nullptr ? new (storage) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void HostDelete(T* object) {
  if (object != nullptr) {
    object->~T();
    Host().memFree(object);
  }
}

// A growable array whose storage comes from the host's allocator. Emptying it keeps the storage;
// an append that cannot get storage drops the element and answers false.
template <class T>
class GrowArray {
  static_assert(std::is_trivially_copyable_v<T>, "GrowArray holds plain records");

 public:
  GrowArray() = default;
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  ~GrowArray() { Reset(); }

  bool Append(const T& element) {
    if (count_ == capacity_ && !Grow()) return false;
    data_[count_++] = element;
    return true;
  }
  void Clear() { count_ = 0; }
  void Reset() {
    if (data_ != nullptr) Host().memFree(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
  }

  Int32 Count() const { return count_; }
  const T* Data() const { return data_; }
  const T& operator[](Int32 i) const { return data_[i]; }

 private:
  bool Grow() {
    const Int32 capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    auto* data = static_cast<T*>(Host().memAlloc(sizeof(T) * static_cast<std::size_t>(capacity)));
    if (data == nullptr) return false;
    if (count_ > 0) std::memcpy(data, data_, sizeof(T) * static_cast<std::size_t>(count_));
    if (data_ != nullptr) Host().memFree(data_);
    data_ = data;
    capacity_ = capacity;
    return true;
  }

  T* data_ = nullptr;
  Int32 count_ = 0;
  Int32 capacity_ = 0;
};

// ---- Parameter containers and value records ----------------------------------------------------

class Container {
 public:
  explicit Container(HContainer* handle) : handle_(handle) {}
  static Container Of(HNode* node) { return Container(Host().nodeContainer(node)); }

  HContainer* Handle() const { return handle_; }

  bool GetBool(Int32 id, bool fallback) const { return Host().getBool(handle_, id, fallback); }
  Int32 GetInt32(Int32 id, Int32 fallback) const { return Host().getInt32(handle_, id, fallback); }
  Float GetFloat(Int32 id, Float fallback) const { return Host().getFloat(handle_, id, fallback); }
  void* GetCustomData(Int32 id, Int32 type) const {
    return Host().getCustomData(handle_, id, type);
  }

  void SetBool(Int32 id, bool value) { Host().setBool(handle_, id, value); }
  void SetInt32(Int32 id, Int32 value) { Host().setInt32(handle_, id, value); }
  void SetFloat(Int32 id, Float value) { Host().setFloat(handle_, id, value); }
  void SetString(Int32 id, const char* value) { Host().setString(handle_, id, value); }
  void SetLink(Int32 id, HNode* target) { Host().setLink(handle_, id, target); }
  void SetValue(Int32 id, const HValue* value) { Host().setValue(handle_, id, value); }

 private:
  HContainer* handle_;
};

// One host value record, released when it goes out of scope.
class Value {
 public:
  Value() : handle_(Host().valueNew()) {}
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() {
    if (handle_ != nullptr) Host().valueFree(handle_);
  }

  HValue* Handle() const { return handle_; }
  void SetInt32(Int32 v) { Host().valueSetInt32(handle_, v); }
  void SetFloat(Float v) { Host().valueSetFloat(handle_, v); }
  void SetCustom(Int32 type, const void* data) { Host().valueSetCustom(handle_, type, data); }
  Int32 GetType() const { return Host().valueType(handle_); }
  const HLink* GetLink() const { return Host().valueLink(handle_); }

 private:
  HValue* handle_;
};

// Sets one parameter of a node by a one-level ID; flags are always 0 here.
inline bool SetParameter(HNode* node, Int32 id, const Value& value) {
  const ParamPath path = OneLevel(id);
  return Host().nodeSetParameter(node, &path, value.Handle(), 0);
}

// ---- Nodes, documents, materials ---------------------------------------------------------------

inline Int32 GetType(const HNode* node) { return Host().nodeType(node); }
inline HNode* GetDocument(HNode* node) { return Host().nodeDocument(node); }
inline HNode* GetMainOwner(HNode* node) { return Host().nodeMainOwner(node); }
inline HNode* GetParent(HNode* node) { return Host().nodeParent(node); }
inline HNode* ActiveDocument() { return Host().activeDocument(); }
inline HNode* GetRenderSettings(HNode* document) { return Host().renderSettings(document); }

// ---- Gradients ---------------------------------------------------------------------------------

// A reference to prepared render data; the reference is dropped when this goes out of scope.
class GradientRenderData {
 public:
  GradientRenderData() = default;
  GradientRenderData(const GradientLibrary* library, HRenderData* data)
      : library_(library), data_(data) {}
  GradientRenderData(GradientRenderData&& other) noexcept
      : library_(other.library_), data_(std::exchange(other.data_, nullptr)) {}
  GradientRenderData& operator=(GradientRenderData&& other) noexcept {
    std::swap(library_, other.library_);
    std::swap(data_, other.data_);
    return *this;
  }
  GradientRenderData(const GradientRenderData&) = delete;
  GradientRenderData& operator=(const GradientRenderData&) = delete;
  ~GradientRenderData() {
    if (data_ != nullptr) library_->releaseRenderData(data_);
  }

  // An empty reference goes to the host's default render data, or gives black without one.
  Vec3 CalcGradientPixel(Float t) const {
    const HRenderData* data = data_ != nullptr ? data_ : library_->defaultRenderData();
    return data != nullptr ? library_->calcPixel(data, t) : Vec3{};
  }

 private:
  const GradientLibrary* library_ = nullptr;
  HRenderData* data_ = nullptr;
};

// The outcome of a host call that can fail with an error text.
template <class T>
struct Result {
  T value;
  const char* error = nullptr;
  explicit operator bool() const { return error == nullptr; }
};

class Gradient {
 public:
  static HGradient* Alloc();
  static void Free(HGradient*& gradient);
  static bool SetData(HGradient* gradient, Int32 id, const Value& value);
  static Int32 InsertKnot(HGradient* gradient, const GradientKnot& knot);
  static Result<GradientRenderData> PrepareRenderData(const HGradient* gradient,
                                                      const RenderPrep& prep);
  // The same with the library already looked up (FindLibrary; null: missing), for a caller that
  // prepares on every sample.
  static Result<GradientRenderData> PrepareRenderData(const GradientLibrary* library,
                                                      const HGradient* gradient,
                                                      const RenderPrep& prep) {
    if (library == nullptr) return {{}, "Gradient::PrepareRenderData() not found."};
    HRenderData* data = nullptr;
    if (const char* error = library->prepareRenderData(gradient, &prep, &data)) return {{}, error};
    return {GradientRenderData(library, data), nullptr};
  }
};

// ---- Resources, strings, files -----------------------------------------------------------------

bool LoadModuleResource(const char* folderName);
const HResource* ModuleResource();
std::string LoadResourceString(Int32 id);

class FileName {
 public:
  FileName() = default;
  explicit FileName(std::string path) : path_(std::move(path)) {}
  FileName operator+(const char* name) const;  // joins a folder and a name
  const std::string& Get() const { return path_; }

 private:
  std::string path_;
};

inline FileName PluginDirectory() { return FileName(PluginFolder()); }
inline bool OpenWithSystem(const FileName& file) {
  return Host().openWithSystem(file.Get().c_str());
}
inline void MessageBox(const char* text, Int32 style) { Host().messageBox(text, style); }

// Writes one line through the host's diagnostic output with this source file's name and line.
void DiagnosticOutput(Int32 flags, const char* text, const char* file, Int32 line);
#define CORVANE_DIAGNOSTIC(flags, text) \
  ::corvane::sdk::DiagnosticOutput((flags), (text), __FILE__, __LINE__)

// ---- The shader base class ---------------------------------------------------------------------

class ShaderBase {
 public:
  ShaderBase() = default;
  ShaderBase(const ShaderBase&) = delete;
  ShaderBase& operator=(const ShaderBase&) = delete;
  virtual ~ShaderBase() = default;

  virtual bool Init(HNode* node);
  virtual void Free(HNode* node);
  virtual bool Message(HNode* node, Int32 type, void* data);
  virtual bool GetDDescription(HNode* node, HDescription* description, UInt32& flags);
  virtual bool GetDEnabling(HNode* node, const ParamPath& id, const HValue* current, Int32 flags,
                            const HContainer* itemDescription);
  virtual Int32 InitRender(HNode* node, const RenderPrep& prep);
  virtual void FreeRender(HNode* node);
  virtual Vec3 Output(HNode* node, Sample* sample);
  virtual UInt32 GetRenderInfo(HNode* node);
};

using ShaderAllocator = ShaderBase* (*)();

// Registers the description `descriptionName` of the module resource under `id`, then the shader.
bool RegisterShader(Int32 id, const std::string& displayName, Int32 info, ShaderAllocator allocator,
                    const char* descriptionName, Int32 diskLevel);

// ---- Descriptions and layer shaders -----------------------------------------------------------

// The description library (kLibraryDescription). Without it loading fails and the other calls
// yield null, false or 0.
class Description {
 public:
  static bool Load(HDescription* description, Int32 nodeType);
  // The one parameter the host asked for, or null when it wants the whole description.
  static const ParamPath* SingleRequestedId(const HDescription* description);
  // The description record of one parameter (string 2 is its label), or null.
  static HContainer* GetParameter(HDescription* description, const ParamPath& id);
  static bool IsPartOf(const ParamPath& id, const ParamPath& of);
  static Int32 GetCommandFirstId(const CommandRecord& command);
};

// The layer shader library (kLibraryLayerShader): the top-level layers of a layer shader in their
// order. Without the library a layer shader has no layers.
class LayerShader {
 public:
  static HLayer* FirstLayer(HNode* layerShader);
  static HLayer* NextLayer(HLayer* layer);
  static Int32 GetKind(const HLayer* layer);  // -1 without the library
  static bool ReadParameter(const HLayer* layer, Int32 id, Value& out);
};

// ---- Materials, links and node edits -----------------------------------------------------------

inline HChannel* GetChannel(HNode* material, Int32 number) {
  return Host().materialChannel(material, number);
}
inline HNode* GetChannelShader(HChannel* channel) { return Host().channelShader(channel); }
inline void InsertShader(HNode* material, HNode* shader) {
  Host().materialInsertShader(material, shader);
}
inline void UpdateMaterial(HNode* material, bool first, bool second) {
  Host().materialUpdate(material, first, second);
}
inline void AddGlobalEvent(Int32 flags) { Host().addGlobalEvent(flags); }

// Type 0 accepts a node of any type.
inline HNode* ResolveLink(const HLink* link, HNode* document, Int32 type = 0) {
  return Host().linkResolve(link, document, type);
}

inline HNode* CloneNode(HNode* node, Int32 flags) { return Host().nodeClone(node, flags); }
inline void RemoveNode(HNode* node) { Host().nodeRemove(node); }
inline void FreeNode(HNode* node) { Host().nodeFree(node); }  // with everything beneath it
inline bool SendNodeMessage(HNode* node, Int32 type, void* data = nullptr) {
  return Host().nodeMessage(node, type, data);
}

}  // namespace corvane::sdk
