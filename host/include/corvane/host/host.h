// The stand-in host: loads a plug-in library, drives its life, owns the scene and serves every
// call of the service table. One Host exists at a time; the service table reaches it through
// Host::Current().
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/host/resources.h"
#include "corvane/host/scene.h"

namespace corvane::host {

// What the plug-in asks the host to allocate: a memory block (memAlloc), a gradient of the
// gradient library, or a node (a shader by type, or the copy of a node).
enum class AllocationKind { kMemory, kGradient, kNode };

// Failures a test can switch on. Each one is a way a real host can let a plug-in down.
struct Faults {
  Int32 apiVersion = sdk::kApiVersion;  // the version the host reports at system start
  std::set<Int32> missingLibraries;     // findLibrary answers null for these IDs
  std::set<Int32> unallocatableTypes;   // node allocation of these types fails
  long long allocationBudget = -1;      // memAlloc grants this many more blocks; -1: no limit
  long long refusedRequest = 0;         // this allocation request (from 1) fails; 0: none
  bool resourceFolderMissing = false;
  std::set<std::string> resourceLacksDescriptions;  // the folder lacks these descriptions
  std::set<Int32> resourceLacksStrings;             // the string table lacks these strings
  bool gradientPrepareFails = false;                // PrepareRenderData reports an error
  bool gradientRenderDataEmpty = false;    // PrepareRenderData succeeds with an empty reference
  bool gradientDefaultRenderData = false;  // the host has a default render data object
  bool baseDescriptionResult = true;       // what the base class's GetDDescription answers
  bool baseMessageResult = true;           // what the base class's Message answers
};

struct Diagnostic {
  Int32 flags;
  std::string text;
  std::string source;
  Int32 line;
};

// What user-facing and notification services were asked for, for tests to read.
struct Records {
  struct MessageBox {
    std::string text;
    Int32 style;
  };
  struct MaterialUpdate {
    std::uint64_t material;
    bool first;
    bool second;
  };
  struct NodeMessage {
    std::uint64_t node;
    Int32 type;
  };
  std::vector<MessageBox> messageBoxes;
  std::vector<std::string> openedFiles;
  std::vector<MaterialUpdate> materialUpdates;
  std::vector<Int32> events;
  std::vector<NodeMessage> nodeMessages;
  // The entries the plug-in wrote through the container services, changed or not, while
  // `journalWrites` is on (a press turns it on for its length; renders write too often to keep).
  struct EntryWrite {
    const void* container;
    Int32 id;
  };
  bool journalWrites = false;
  std::vector<EntryWrite> entryWrites;
};

struct RegisteredShader {
  Int32 id;
  std::string displayName;
  Int32 info;
  const sdk::ShaderClass* cls;
  std::string descriptionName;
  Int32 diskLevel;
};

// A loaded plug-in library and the steps of its life.
class Plugin {
 public:
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }
  const std::string& ModuleId() const { return moduleId_; }

  bool SystemInit();
  bool Message(Int32 id, void* data = nullptr);
  bool Start();
  void End();

 private:
  friend class Host;
  Plugin(Host& host, std::string path, std::string folder, void* handle, sdk::EntryFunction entry,
         std::string moduleId);

  Host& host_;
  std::string path_;
  std::string folder_;
  void* handle_;
  sdk::EntryFunction entry_;
  std::string moduleId_;
  bool initialised_ = false;
  bool ended_ = false;
};

// The outcome of loading a plug-in: the plug-in (owned by the host), and one line saying what
// went wrong if anything did.
struct LoadResult {
  Plugin* plugin = nullptr;
  std::string error;
  explicit operator bool() const { return plugin != nullptr && error.empty(); }
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Inline: the service table asks for it on every call, render threads included.
  static Host& Current() { return *current_; }

  Faults& GetFaults() { return faults_; }
  Records& GetRecords() { return records_; }
  const std::vector<Diagnostic>& Diagnostics() const { return diagnostics_; }
  const sdk::HostServices& Services() const { return services_; }

  // Loading and driving plug-ins. The host keeps every plug-in it loaded until it goes away, and
  // ends and unloads them after the scene is gone.
  LoadResult Load(const std::string& path);
  // Loads and runs system start, message 0, message 1 and start; the error names the failed step.
  LoadResult Boot(const std::string& path);

  // Registration, as the plug-in asks for it.
  bool RegisterDescription(Int32 id, const std::string& name, const Resource& resource);
  bool RegisterShader(const RegisteredShader& shader);
  const RegisteredShader* FindShader(Int32 id) const;
  const DescriptionDef* FindDescription(Int32 id) const;
  const std::vector<RegisteredShader>& Shaders() const { return shaders_; }

  // Nodes. Allocation runs a plug-in shader's Init; null when the type cannot be allocated.
  std::unique_ptr<Node> Allocate(Int32 type);
  int AllocationAttempts(Int32 type) const;
  std::unique_ptr<Node> Clone(Node& node, Int32 flags);
  Node* Resolve(Link link, Node* document = nullptr, Int32 type = 0) const;

  // Documents.
  Node* CreateDocument(bool withRenderSettings = true);
  void SetActiveDocument(Node* document) { activeDocument_ = document; }
  Node* ActiveDocument() const { return activeDocument_; }
  Node* RenderSettings(Node* document) const;
  const std::vector<std::unique_ptr<Node>>& Documents() const { return documents_; }
  // Frees a document and everything beneath it; the first document left becomes the active one
  // if it was. A node that is no document of this host is left alone.
  void DestroyDocument(Node* document);

  // Memory that the plug-in takes through memAlloc.
  long long LiveBlocks() const { return liveBlocks_.load(); }
  long long AllocationCount() const { return allocations_.load(); }
  // Every allocation the plug-in asked for, refused ones included, in order.
  std::vector<AllocationKind> AllocationRequests() const;
  // Counts one request of the plug-in's and answers whether the host grants it.
  bool GrantRequest(AllocationKind kind);

  // Frees every document with everything in it (the shaders' Free runs), as the host's end does.
  void CloseDocuments();

  // Called by the service table.
  void* MemAlloc(std::size_t bytes);
  void MemFree(void* block);
  void AddDiagnostic(Diagnostic diagnostic) { diagnostics_.push_back(std::move(diagnostic)); }
  // The host's own log: resource files it could not read and the like. Boot names the last line
  // when the plug-in could not load its resources.
  void Log(std::string line) { log_.push_back(std::move(line)); }

  // How often the plug-in asked for the library `id` (findLibrary), for tests.
  int LibraryLookups(Int32 id) const;
  void CountLibraryLookup(Int32 id);

  // Node bookkeeping, used by Node itself.
  std::uint64_t Register(Node* node);
  void Unregister(const Node* node);
  std::size_t LiveNodes() const;
  std::vector<Node*> NodesOfType(Int32 type) const;

 private:
  friend class Plugin;  // hands the service table to the plug-in at system start

  static inline Host* current_ = nullptr;

  Faults faults_;
  Records records_;
  std::vector<Diagnostic> diagnostics_;
  std::vector<std::string> log_;
  sdk::HostServices services_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<RegisteredShader> shaders_;
  std::map<Int32, DescriptionDef> descriptions_;
  std::vector<std::unique_ptr<Node>> documents_;
  Node* activeDocument_ = nullptr;

  mutable std::mutex nodesMutex_;
  std::unordered_map<std::uint64_t, Node*> nodes_;
  std::uint64_t nextSerial_ = 1;
  std::map<Int32, int> allocationAttempts_;

  mutable std::mutex librariesMutex_;  // a render thread may be the first to ask
  std::map<Int32, int> libraryLookups_;

  mutable std::mutex memoryMutex_;  // memAlloc is rare (set-up only), so a lock costs nothing
  std::vector<AllocationKind> requests_;
  std::atomic<long long> liveBlocks_{0};
  std::atomic<long long> allocations_{0};
};

}  // namespace corvane::host
