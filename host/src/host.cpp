// The host object: plug-in loading, registration, node allocation, documents and memory.
#include "corvane/host/host.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "corvane/host/layers.h"
#include "corvane/host/library_check.h"
#include "corvane/host/shaders.h"
#include "libraries.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace corvane::host {

namespace fs = std::filesystem;

namespace {

// Documents keep the link to their active render settings here.
constexpr Int32 kDocumentRenderSettings = 1;

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string& error) {
  // The full file name, so that Windows does not append ".dll" to a bare name.
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    error = "not a loadable shared library (error " + std::to_string(GetLastError()) + ")";
  }
  return reinterpret_cast<void*>(handle);
}
void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(const std::string& path, std::string& error) {
  // RTLD_NOW binds the library's symbols here, so an unresolved one fails this load with a message
  // and not a later call. RTLD_LOCAL keeps the symbols out of other libraries' lookups, which
  // matters because plug-ins export the same names, c4d_main and g_maxon.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, and building a std::string from null is undefined, hence the "?"
    // fallback.
    const char* text = dlerror();
    error = std::string("not a loadable shared library (") + (text != nullptr ? text : "?") + ")";
  }
  return handle;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

// CheckLibraryImage on the file at `path`, or why it cannot be read.
std::string CheckLibraryFile(const std::string& path) {
  // With an error code, file_size reports failure through `ec` instead of throwing; `size` must
  // not be used until `ec` has been checked.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return "cannot be read";
  // At most kLibraryCheckBytes are read, however large the library is. The real file size goes to
  // CheckLibraryImage separately, so it can compare offsets in the headers with the file's true
  // end.
  std::string start(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kLibraryCheckBytes)),
                    '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  // Trimmed to what was really read, so that the padding zeros are not taken for file content.
  start.resize(static_cast<std::size_t>(in.gcount()));
  return CheckLibraryImage(start, size);
}

}  // namespace

// ---- Plugin ------------------------------------------------------------------------------------

Plugin::Plugin(Host& host, std::string path, std::string folder, void* handle,
               sdk::EntryFunction entry, std::string moduleId)
    : host_(host),
      path_(std::move(path)),
      folder_(std::move(folder)),
      handle_(handle),
      entry_(entry),
      moduleId_(std::move(moduleId)) {}

// End calls entry_, which points into the library, so it has to run before the library is closed.
Plugin::~Plugin() {
  End();
  CloseLibrary(handle_);
}

// Returns whether the plug-in accepted the host. The answer is kept in initialised_, because End
// sends its action just to a plug-in that accepted.
bool Plugin::SystemInit() {
  // The version the host reports is a fault a test can set, whichever way the plug-in is started.
  host_.services_.apiVersion = host_.faults_.apiVersion;
  initialised_ = entry_(sdk::kActionSystemInit, const_cast<sdk::HostServices*>(&host_.Services()),
                        const_cast<char*>(folder_.c_str())) != 0;
  return initialised_;
}

bool Plugin::Message(Int32 id, void* data) {
  // The entry carries the message ID in its pointer argument.
  void* idArgument = reinterpret_cast<void*>(static_cast<std::intptr_t>(id));  // NOLINT
  return entry_(sdk::kActionMessage, idArgument, data) != 0;
}

bool Plugin::Start() { return entry_(sdk::kActionStart, nullptr, nullptr) != 0; }

// Runs at most once: ~Host calls it for each plug-in and ~Plugin calls it again. The flag is set
// before the entry is called, so a nested call returns at once. A plug-in that refused SystemInit
// gets no end action.
void Plugin::End() {
  if (ended_) return;
  ended_ = true;
  if (initialised_) entry_(sdk::kActionEnd, nullptr, nullptr);
}

// ---- Host --------------------------------------------------------------------------------------

Host::Host() : services_(MakeServices()) { current_ = this; }

Host::~Host() {
  // The scene goes first: its shaders' callbacks live in the plug-in libraries.
  CloseDocuments();
  // All plug-ins are ended while all their libraries are still mapped; clear() then destroys the
  // Plugin objects, which closes the libraries.
  for (auto& plugin : plugins_) plugin->End();
  plugins_.clear();
  // A Host constructed later has taken over current_, and that pointer must survive this one's
  // destruction.
  if (current_ == this) current_ = nullptr;
}

// Opens the library and finds its two symbols without calling the entry; Boot does that. The Host
// owns the Plugin and the result merely points to it. On failure `error` is set and no plug-in is
// stored.
LoadResult Host::Load(const std::string& path) {
  LoadResult result;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    result.error = path + ": no such plug-in library";
    return result;
  }
  // A file cut short would be mapped past its end and kill the process inside the loader.
  const std::string damaged = CheckLibraryFile(path);
  if (!damaged.empty()) {
    result.error = path + ": " + damaged;
    return result;
  }
  // By its absolute path: the system's loader would look for a bare file name in the library
  // search path, not in the current folder where the check above found it.
  std::string error;
  void* handle = OpenLibrary(fs::absolute(fs::path(path)).string(), error);
  if (handle == nullptr) {
    result.error = path + ": " + error;
    return result;
  }
  auto entry = reinterpret_cast<sdk::EntryFunction>(FindSymbol(handle, "c4d_main"));
  const auto* info = static_cast<const sdk::ModuleInfo*>(FindSymbol(handle, "g_maxon"));
  // Both symbols are needed. No Plugin owns the handle yet, so it is closed by hand here; once the
  // Plugin exists, its destructor does it.
  if (entry == nullptr || info == nullptr) {
    CloseLibrary(handle);
    result.error =
        path + ": not a plug-in (no " + (entry == nullptr ? "c4d_main" : "g_maxon") + " entry)";
    return result;
  }
  // Made absolute now, so that a later change of the current folder does not alter where the
  // plug-in's files are looked for.
  const std::string folder = fs::absolute(fs::path(path)).parent_path().string();
  const std::string moduleId = info->moduleId != nullptr ? info->moduleId : "";
  plugins_.push_back(
      std::unique_ptr<Plugin>(new Plugin(*this, path, folder, handle, entry, moduleId)));
  result.plugin = plugins_.back().get();
  return result;
}

// Loads a plug-in and takes it through system start, host ready, resources and start, stopping at
// the first step it refuses. After such a refusal the plug-in stays loaded and result.plugin stays
// set, so a caller must look at `error` to tell success from failure.
LoadResult Host::Boot(const std::string& path) {
  LoadResult result = Load(path);
  if (result.plugin == nullptr) return result;
  Plugin& plugin = *result.plugin;
  // These marks are taken before the first call into the plug-in. A failed start then quotes what
  // was added during this boot: with two diagnostics present before, quoting begins at index 2.
  const std::size_t said = diagnostics_.size();
  const std::size_t logged = log_.size();
  if (!plugin.SystemInit()) {
    result.error = path + ": refused at system start (host API version " +
                   std::to_string(faults_.apiVersion) + ")";
  } else if (!plugin.Message(sdk::kMsgHostReady)) {
    result.error = path + ": did not answer the host's first message";
  } else if (!plugin.Message(sdk::kMsgLoadResources)) {
    result.error = path + ": could not load its resources";
    const fs::path resources = fs::path(plugin.Folder()) / "res";
    std::error_code ec;
    if (!fs::is_directory(resources, ec)) {
      result.error += ": its \"res\" folder must sit beside the library (there is no " +
                      resources.string() + ")";
    } else if (!log_.empty()) {
      result.error += " (" + log_.back() + ")";
    }
  } else if (!plugin.Start()) {
    // What the plug-in wrote and what the host refused on the way, as a user of the host sees it.
    std::string why;
    for (std::size_t i = said; i < diagnostics_.size(); ++i) {
      // The first entry brings the introduction and later ones a separator: texts a and b give:
      // the plug-in said "a"; "b".
      why += (why.empty() ? "the plug-in said \"" : "; \"") + diagnostics_[i].text + "\"";
    }
    for (std::size_t i = logged; i < log_.size(); ++i) {
      why += (why.empty() ? "the host: " : "; the host: ") + log_[i];
    }
    result.error = path + ": did not start" + (why.empty() ? "" : " (" + why + ")");
  }
  return result;
}

// Copies the named definition under `id`, replacing one already there. This has to come before
// RegisterShader for the same ID, which looks the description up. For an unknown name the log
// lists the names the resource does hold.
bool Host::RegisterDescription(Int32 id, const std::string& name, const Resource& resource) {
  const auto it = resource.descriptions.find(name);
  if (it == resource.descriptions.end()) {
    std::string known;
    for (const auto& [other, description] : resource.descriptions) {
      known += (known.empty() ? "" : ", ") + other;
    }
    Log("no description " + name + " in " + (fs::path(resource.folder) / "description").string() +
        (known.empty() ? " (it holds none)" : " (it holds " + known + ")"));
    return false;
  }
  descriptions_[id] = it->second;
  return true;
}

bool Host::RegisterShader(const RegisteredShader& shader) {
  const auto description = descriptions_.find(shader.id);
  // The order matters: `cls` is tested before its size is read, and the description is found
  // before its name is compared. A class larger than the host's ShaderClass is accepted; a smaller
  // one would lack fields the host reads.
  const bool valid = shader.cls != nullptr && shader.cls->size >= sizeof(sdk::ShaderClass) &&
                     !shader.displayName.empty() && description != descriptions_.end() &&
                     description->second.name == shader.descriptionName &&
                     FindShader(shader.id) == nullptr;
  if (valid) {
    shaders_.push_back(shader);
  } else {
    // Tests the conditions in the same order as `valid`, so the last text is reached just when the
    // ID is already taken.
    const char* why = shader.cls == nullptr || shader.cls->size < sizeof(sdk::ShaderClass)
                          ? "its class is missing or too small"
                      : shader.displayName.empty()         ? "its display name is empty"
                      : description == descriptions_.end() ? "no description is registered for it"
                      : description->second.name != shader.descriptionName
                          ? "its description is registered under another name"
                          : "a shader with its ID is registered already";
    Log("shader " + std::to_string(shader.id) + " not registered: " + why);
  }
  return valid;
}

const RegisteredShader* Host::FindShader(Int32 id) const {
  for (const RegisteredShader& shader : shaders_) {
    if (shader.id == id) return &shader;
  }
  return nullptr;
}

const DescriptionDef* Host::FindDescription(Int32 id) const {
  const auto it = descriptions_.find(id);
  return it != descriptions_.end() ? &it->second : nullptr;
}

int Host::AllocationAttempts(Int32 type) const {
  const auto it = allocationAttempts_.find(type);
  return it != allocationAttempts_.end() ? it->second : 0;
}

// Returns null for an unknown type, a type set to fail, or a plug-in shader whose alloc or Init
// fails. Registered shaders are tried before the built-in types.
std::unique_ptr<Node> Host::Allocate(Int32 type) {
  // Counted before anything can fail, so AllocationAttempts includes the failed attempts.
  ++allocationAttempts_[type];
  if (faults_.unallocatableTypes.count(type) != 0) return nullptr;
  if (const RegisteredShader* shader = FindShader(type)) {
    void* self = shader->cls->alloc();
    if (self == nullptr) return nullptr;
    auto node = std::make_unique<PluginShader>(*this, type, shader->cls, self);
    if (!node->Init()) return nullptr;
    return node;
  }
  switch (type) {
    case sdk::kNoiseShaderType:
      return std::make_unique<NoiseShader>(*this);
    case sdk::kLayerShaderType:
      return MakeLayerShader(*this);
    case kTypeColorShader:
      return std::make_unique<ColorShader>(*this);
    case sdk::kStandardMaterialType:
    case kTypePlainMaterial:
      return std::make_unique<Material>(*this, type);
    case kTypeDocument:
    case kTypeRenderSettings:
      return std::make_unique<Node>(*this, type);
    default:
      return nullptr;
  }
}

// Works in two passes: the first copies the tree and notes which new serial replaces which old
// one, the second redirects links. Links can point forward to nodes not yet copied, so one pass
// would miss them. Null is returned if the root cannot be copied.
std::unique_ptr<Node> Host::Clone(Node& node, Int32 /*flags*/) {
  std::map<std::uint64_t, std::uint64_t> remap;
  std::vector<std::pair<const Node*, Node*>> pairs;
  std::function<std::unique_ptr<Node>(const Node&)> copy = [&](const Node& original) {
    std::unique_ptr<Node> clone = original.CloneEmpty();  // a plug-in shader runs its Init here
    if (clone == nullptr) return clone;
    clone->Data() = original.Data();
    clone->name = original.name;
    remap[original.Serial()] = clone->Serial();
    pairs.emplace_back(&original, clone.get());
    for (const auto& child : original.Children()) {
      // A child that cannot be copied is left out together with its subtree, and the rest of the
      // copy goes on.
      if (auto childClone = copy(*child)) clone->InsertChild(std::move(childClone));
    }
    return clone;
  };
  std::unique_ptr<Node> root = copy(node);
  // Links between the copied nodes point at the copies.
  for (auto& [original, clone] : pairs) {
    // Reads the original's entries while writing to the clone, so the container being walked does
    // not change. If nodes 5 and 6 were copied as 9 and 10, a link to 6 becomes 10, while a link
    // to an outside node 3 stays 3.
    for (const auto& [id, entry] : original->Data().Entries()) {
      if (const auto* link = std::get_if<Link>(&entry)) {
        const auto it = remap.find(link->serial);
        if (it != remap.end()) clone->Data().Set(id, Link{it->second});
      }
    }
    // The serial map is complete by now, but nodes later in `pairs` still have their links
    // unredirected.
    clone->AfterClone(*original, remap);
  }
  return root;
}

// Turns a link into a node by its serial, so a link to an unregistered node gives null and not a
// dangling pointer. A null `document` accepts a node from anywhere, and type 0 accepts any type.
Node* Host::Resolve(Link link, Node* document, Int32 type) const {
  Node* node = nullptr;
  {
    std::lock_guard<std::mutex> lock(nodesMutex_);
    const auto it = nodes_.find(link.serial);
    if (it == nodes_.end()) return nullptr;
    node = it->second;
  }
  if (document != nullptr && node->GetDocument() != document) return nullptr;
  if (type != 0 && node->Type() != type) return nullptr;
  return node;
}

void Host::CloseDocuments() {
  activeDocument_ = nullptr;
  documents_.clear();
}

Node* Host::CreateDocument(bool withRenderSettings) {
  documents_.push_back(std::make_unique<Node>(*this, kTypeDocument));
  Node* document = documents_.back().get();
  if (withRenderSettings) {
    // The document owns the settings as a child and stores just a link to them, which
    // RenderSettings resolves later.
    Node* settings = document->InsertChild(std::make_unique<Node>(*this, kTypeRenderSettings));
    document->Data().Set(kDocumentRenderSettings, settings->GetLink());
  }
  // The first document becomes active; later ones do not displace it.
  if (activeDocument_ == nullptr) activeDocument_ = document;
  return document;
}

void Host::DestroyDocument(Node* document) {
  const auto it = std::find_if(documents_.begin(), documents_.end(),
                               [document](const auto& owned) { return owned.get() == document; });
  if (it == documents_.end()) return;
  // Held here so that the nodes are destroyed at the reset below, when neither the list nor
  // activeDocument_ refers to the document any more. A pointer the host does not own was ignored
  // above.
  std::unique_ptr<Node> doomed = std::move(*it);
  documents_.erase(it);
  if (activeDocument_ == document) {
    activeDocument_ = documents_.empty() ? nullptr : documents_.front().get();
  }
  doomed.reset();
}

Node* Host::RenderSettings(Node* document) const {
  if (document == nullptr) return nullptr;
  return Resolve(document->Data().GetLink(kDocumentRenderSettings), document, kTypeRenderSettings);
}

std::vector<AllocationKind> Host::AllocationRequests() const {
  std::lock_guard<std::mutex> lock(memoryMutex_);
  return requests_;
}

// Records the request even when it refuses it. refusedRequest counts from 1: with 3, the third
// request alone fails, and with 0 or less none does, as the size is at least 1 here.
bool Host::GrantRequest(AllocationKind kind) {
  std::lock_guard<std::mutex> lock(memoryMutex_);
  requests_.push_back(kind);
  return static_cast<long long>(requests_.size()) != faults_.refusedRequest;
}

void* Host::MemAlloc(std::size_t bytes) {
  // GrantRequest takes and releases memoryMutex_ itself, so it must be called before the lock
  // below: a std::mutex cannot be locked twice by one thread. A request refused here uses up no
  // budget.
  if (!GrantRequest(AllocationKind::kMemory)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(memoryMutex_);
    // A negative budget means no limit. A budget of 2 lets two requests through, and the third
    // finds 0 and gets null.
    if (faults_.allocationBudget == 0) return nullptr;
    if (faults_.allocationBudget > 0) --faults_.allocationBudget;
  }
  // malloc(0) may return null, which the caller would take for a failed allocation.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) {
    ++liveBlocks_;
    ++allocations_;
  }
  return block;
}

void Host::MemFree(void* block) {
  // Freeing null must not lower liveBlocks_, since no block was counted for it.
  if (block == nullptr) return;
  std::free(block);
  --liveBlocks_;
}

int Host::LibraryLookups(Int32 id) const {
  std::lock_guard<std::mutex> lock(librariesMutex_);
  const auto it = libraryLookups_.find(id);
  return it != libraryLookups_.end() ? it->second : 0;
}

void Host::CountLibraryLookup(Int32 id) {
  std::lock_guard<std::mutex> lock(librariesMutex_);
  ++libraryLookups_[id];
}

std::uint64_t Host::Register(Node* node) {
  std::lock_guard<std::mutex> lock(nodesMutex_);
  // Serials rise and are not handed out again, so an old link cannot come to mean a newer node.
  const std::uint64_t serial = nextSerial_++;
  nodes_[serial] = node;
  return serial;
}

void Host::Unregister(const Node* node) {
  std::lock_guard<std::mutex> lock(nodesMutex_);
  nodes_.erase(node->Serial());
}

std::size_t Host::LiveNodes() const {
  std::lock_guard<std::mutex> lock(nodesMutex_);
  return nodes_.size();
}

std::vector<Node*> Host::NodesOfType(Int32 type) const {
  std::lock_guard<std::mutex> lock(nodesMutex_);
  std::vector<std::pair<std::uint64_t, Node*>> found;
  for (const auto& [serial, node] : nodes_) {
    if (node->Type() == type) found.emplace_back(serial, node);
  }
  // Sorts by serial, which is the order of registration. Serials are unique, so the pointers in
  // the pairs do not affect the order.
  std::sort(found.begin(), found.end());
  std::vector<Node*> nodes;
  nodes.reserve(found.size());
  for (const auto& entry : found) nodes.push_back(entry.second);
  return nodes;
}

}  // namespace corvane::host
