// The host's scene objects: containers, value records, links and nodes. The plug-in sees these
// only as opaque handles through the service table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "corvane/host/gradient.h"
#include "corvane/sdk/host_api.h"

namespace corvane::host {

using sdk::Int32;
using sdk::UInt32;
using sdk::Vec3;

class Host;
class Node;

// Node types of this host's own numbering. Those a plug-in relies on are the host's numbers in
// corvane/sdk/host_ids.h (sdk::kStandardMaterialType and the like).
inline constexpr Int32 kTypeDocument = 100;
inline constexpr Int32 kTypeRenderSettings = 101;
inline constexpr Int32 kTypePlainMaterial = 5704;  // a material type without channels
inline constexpr Int32 kTypeColorShader = 5832;    // a simple host shader: one flat colour

// A link names a node by its serial number; it resolves only while the node lives.
struct Link {
  std::uint64_t serial = 0;
  bool operator==(const Link&) const = default;
};

// What a type-14 value record holds: a pointer to a link.
struct LinkPointer {
  Link link;
  bool operator==(const LinkPointer&) const = default;
};

using Entry =
    std::variant<std::monostate, bool, Int32, double, std::string, Link, LinkPointer, GradientData>;

// The type code of a value as the plug-in sees it.
Int32 TypeCode(const Entry& entry);

class Container {
 public:
  bool GetBool(Int32 id, bool fallback) const;
  Int32 GetInt32(Int32 id, Int32 fallback) const;
  double GetFloat(Int32 id, double fallback) const;
  std::string GetString(Int32 id, const std::string& fallback = {}) const;
  Link GetLink(Int32 id) const;
  const GradientData* GetGradient(Int32 id) const;
  GradientData* GetGradient(Int32 id);

  void Set(Int32 id, Entry value) { entries_[id] = std::move(value); }
  const Entry* Find(Int32 id) const;
  bool Has(Int32 id) const { return entries_.count(id) != 0; }
  void Remove(Int32 id) { entries_.erase(id); }
  const std::map<Int32, Entry>& Entries() const { return entries_; }

 private:
  std::map<Int32, Entry> entries_;
};

// One value record handed to the plug-in.
struct Value {
  Entry entry;
};

// Every node of a scene. Children are owned; a node with no parent is owned by whoever
// allocated it (a test, the CLI, or a plug-in holding a private shader).
class Node {
 public:
  Node(Host& host, Int32 type);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  Int32 Type() const { return type_; }
  std::uint64_t Serial() const { return serial_; }
  Link GetLink() const { return {serial_}; }
  Host& GetHost() const { return host_; }
  Container& Data() { return data_; }
  const Container& Data() const { return data_; }
  std::string name;

  // Hierarchy.
  Node* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Node>>& Children() const { return children_; }
  Node* InsertChild(std::unique_ptr<Node> child, bool atHead = false);
  std::unique_ptr<Node> Detach();  // takes the node out of its parent's list
  Node* GetDocument();
  Node* GetMainOwner();  // for a shader: the material that owns it, however deep
  bool IsBelow(const Node* ancestor) const;

  // Shaders.
  virtual bool IsShader() const { return false; }
  virtual Int32 InitRender(const sdk::RenderPrep& prep);
  virtual Vec3 Sample(sdk::Sample* sample);
  virtual void FreeRender();

  // Parameters set through the host's parameter setter (flags are recorded, not used).
  virtual bool SetParameter(const sdk::ParamPath& id, const Value& value, Int32 flags);

  // A fresh node of the same kind with this node's own state (not its container or children).
  virtual std::unique_ptr<Node> CloneEmpty() const;
  // Called on a clone after the container and children have been copied; `remap` maps the
  // serials of the original's nodes to those of their copies.
  virtual void AfterClone(const Node& /*original*/,
                          const std::map<std::uint64_t, std::uint64_t>& /*remap*/) {}

 private:
  Host& host_;
  Int32 type_;
  std::uint64_t serial_;
  Container data_;
  Node* parent_ = nullptr;
  std::vector<std::unique_ptr<Node>> children_;
};

inline sdk::HNode* ToHandle(Node* node) { return reinterpret_cast<sdk::HNode*>(node); }
inline Node* FromHandle(sdk::HNode* node) { return reinterpret_cast<Node*>(node); }
inline const Node* FromHandle(const sdk::HNode* node) {
  return reinterpret_cast<const Node*>(node);
}

// A shader of a type a plug-in registered: the host drives it through the plug-in's callbacks.
class PluginShader final : public Node {
 public:
  PluginShader(Host& host, Int32 type, const sdk::ShaderClass* cls, void* self);
  ~PluginShader() override;

  bool IsShader() const override { return true; }
  Int32 InitRender(const sdk::RenderPrep& prep) override;
  Vec3 Sample(sdk::Sample* sample) override;
  void FreeRender() override;
  std::unique_ptr<Node> CloneEmpty() const override;

  const sdk::ShaderClass& Class() const { return *cls_; }
  void* Self() const { return self_; }

  // The plug-in's callbacks on this node.
  bool Init();
  void Free();
  bool Message(Int32 type, void* data);
  bool GetDDescription(sdk::HDescription* description, UInt32* flags);
  bool GetDEnabling(const sdk::ParamPath& id);
  UInt32 GetRenderInfo();

 private:
  const sdk::ShaderClass* cls_;
  void* self_;
};

}  // namespace corvane::host
