// Containers, value records and the node hierarchy.
#include "corvane/host/scene.h"

#include <algorithm>

#include "corvane/host/host.h"

namespace corvane::host {

// Each overload matches its held type exactly, so bool, Int32 and double stay apart although they
// convert to one another. An entry that holds nothing gives kTypeNone.
Int32 TypeCode(const Entry& entry) {
  struct Code {
    Int32 operator()(std::monostate) const { return sdk::kTypeNone; }
    Int32 operator()(bool) const { return sdk::kTypeBool; }
    Int32 operator()(Int32) const { return sdk::kTypeInt32; }
    Int32 operator()(double) const { return sdk::kTypeFloat; }
    Int32 operator()(const std::string&) const { return sdk::kTypeString; }
    Int32 operator()(const Link&) const { return sdk::kTypeLink; }
    Int32 operator()(const LinkPointer&) const { return sdk::kTypePointer; }
    Int32 operator()(const GradientData&) const { return sdk::kTypeGradient; }
  };
  return std::visit(Code{}, entry);
}

// ---- Container ---------------------------------------------------------------------------------

const Entry* Container::Find(Int32 id) const {
  // Null means the ID is absent. An entry that is present but holds nothing still gives a pointer,
  // and the typed getters then use their fallback.
  const auto it = entries_.find(id);
  return it != entries_.end() ? &it->second : nullptr;
}

// Numbers convert between bool, int and float as they would in the host; other kinds fall back.
bool Container::GetBool(Int32 id, bool fallback) const {
  const Entry* entry = Find(id);
  if (entry == nullptr) return fallback;
  if (const auto* b = std::get_if<bool>(entry)) return *b;
  // Any nonzero integer counts as true, negative ones included.
  if (const auto* i = std::get_if<Int32>(entry)) return *i != 0;
  return fallback;
}

Int32 Container::GetInt32(Int32 id, Int32 fallback) const {
  const Entry* entry = Find(id);
  if (entry == nullptr) return fallback;
  if (const auto* i = std::get_if<Int32>(entry)) return *i;
  if (const auto* b = std::get_if<bool>(entry)) return *b ? 1 : 0;
  return fallback;
}

double Container::GetFloat(Int32 id, double fallback) const {
  const Entry* entry = Find(id);
  if (entry == nullptr) return fallback;
  if (const auto* d = std::get_if<double>(entry)) return *d;
  // Every 32-bit integer is exact in double, so nothing is lost here.
  if (const auto* i = std::get_if<Int32>(entry)) return *i;
  return fallback;
}

// No conversion takes place: a number stored under the ID gives the fallback, not its text.
std::string Container::GetString(Int32 id, const std::string& fallback) const {
  const Entry* entry = Find(id);
  const auto* s = entry != nullptr ? std::get_if<std::string>(entry) : nullptr;
  return s != nullptr ? *s : fallback;
}

// A missing entry and one of another kind both give a default Link, so a caller cannot tell the
// two apart.
Link Container::GetLink(Int32 id) const {
  const Entry* entry = Find(id);
  const auto* link = entry != nullptr ? std::get_if<Link>(entry) : nullptr;
  return link != nullptr ? *link : Link{};
}

const GradientData* Container::GetGradient(Int32 id) const {
  const Entry* entry = Find(id);
  return entry != nullptr ? std::get_if<GradientData>(entry) : nullptr;
}

// Gives the stored gradient itself, so edits through the pointer change the container. It searches
// the map directly because Find hands out const entries.
GradientData* Container::GetGradient(Int32 id) {
  const auto it = entries_.find(id);
  return it != entries_.end() ? std::get_if<GradientData>(&it->second) : nullptr;
}

// ---- Node --------------------------------------------------------------------------------------

Node::Node(Host& host, Int32 type) : host_(host), type_(type), serial_(host.Register(this)) {}

// Members are destroyed after this body, so without the explicit loop the children would outlive
// this node's registration. Siblings go from last to first.
Node::~Node() {
  // Children go first, deepest first, while this node is still registered.
  while (!children_.empty()) children_.pop_back();
  host_.Unregister(this);
}

// Takes ownership of `child`, which must not be null. The raw pointer is taken before the move,
// since `child` is empty afterwards.
Node* Node::InsertChild(std::unique_ptr<Node> child, bool atHead) {
  child->parent_ = this;
  Node* raw = child.get();
  children_.insert(atHead ? children_.begin() : children_.end(), std::move(child));
  return raw;
}

// Hands the node and everything below it to the caller; dropping the result destroys them. A node
// without a parent gives null, because its owner is not known here.
std::unique_ptr<Node> Node::Detach() {
  if (parent_ == nullptr) return nullptr;
  auto& siblings = parent_->children_;
  // The search relies on InsertChild and Detach keeping both sides in step: a node with a parent
  // is in that parent's list, so the iterator is used without a check for the end.
  const auto it = std::find_if(siblings.begin(), siblings.end(),
                               [this](const std::unique_ptr<Node>& n) { return n.get() == this; });
  // Ownership leaves the list before the slot is erased; erasing first would destroy this node in
  // the middle of its own method.
  std::unique_ptr<Node> self = std::move(*it);
  siblings.erase(it);
  parent_ = nullptr;
  return self;
}

// The search starts at the node itself, so a document returns itself. A tree not attached to a
// document gives null, and the render driver then turns to the host's active document.
Node* Node::GetDocument() {
  for (Node* node = this; node != nullptr; node = node->parent_) {
    if (node->type_ == kTypeDocument) return node;
  }
  return nullptr;
}

// Climbs past nested shaders to the first node that is not one: for a shader inside a shader
// inside a material, the material. Null for a node that is not a shader, and for a chain that ends
// at the document or at no parent.
Node* Node::GetMainOwner() {
  if (!IsShader()) return nullptr;
  Node* node = parent_;
  while (node != nullptr && node->IsShader()) node = node->parent_;
  return node != nullptr && node->type_ != kTypeDocument ? node : nullptr;
}

// Starts at the parent, so a node is not below itself.
bool Node::IsBelow(const Node* ancestor) const {
  for (const Node* node = parent_; node != nullptr; node = node->parent_) {
    if (node == ancestor) return true;
  }
  return false;
}

// Defaults for nodes that take no part in rendering; PluginShader overrides all three.
Int32 Node::InitRender(const sdk::RenderPrep&) { return 0; }
Vec3 Node::Sample(sdk::Sample*) { return {}; }
void Node::FreeRender() {}

bool Node::SetParameter(const sdk::ParamPath& id, const Value& value, Int32 /*flags*/) {
  // An empty path has no first level to take the ID from.
  if (id.depth < 1) return false;
  data_.Set(id.level[0].id, value.entry);
  return true;
}

std::unique_ptr<Node> Node::CloneEmpty() const { return std::make_unique<Node>(host_, type_); }

// ---- PluginShader ------------------------------------------------------------------------------

PluginShader::PluginShader(Host& host, Int32 type, const sdk::ShaderClass* cls, void* self)
    : Node(host, type), cls_(cls), self_(self) {}

// This body runs before ~Node, so the plug-in's free still gets a handle to a registered node with
// its children in place. destroy comes second because free works on `self_`.
PluginShader::~PluginShader() {
  cls_->free(self_, ToHandle(this));
  cls_->destroy(self_);
}

Int32 PluginShader::InitRender(const sdk::RenderPrep& prep) {
  return cls_->initRender(self_, ToHandle(this), &prep);
}
// The render threads call this at the same time on one `self_`, with no lock; sample->threadIndex
// tells them apart. The driver calls InitRender before those threads start and FreeRender after
// they have joined.
Vec3 PluginShader::Sample(sdk::Sample* sample) {
  return cls_->output(self_, ToHandle(this), sample);
}
void PluginShader::FreeRender() { cls_->freeRender(self_, ToHandle(this)); }

// Goes through the host by type, since the base version would build a plain Node without `cls_`
// and `self_`.
std::unique_ptr<Node> PluginShader::CloneEmpty() const { return GetHost().Allocate(Type()); }

bool PluginShader::Init() { return cls_->init(self_, ToHandle(this)); }
void PluginShader::Free() { cls_->free(self_, ToHandle(this)); }
bool PluginShader::Message(Int32 type, void* data) {
  return cls_->message(self_, ToHandle(this), type, data);
}
bool PluginShader::GetDDescription(sdk::HDescription* description, UInt32* flags) {
  return cls_->getDDescription(self_, ToHandle(this), description, flags);
}
bool PluginShader::GetDEnabling(const sdk::ParamPath& id) {
  return cls_->getDEnabling(self_, ToHandle(this), &id, nullptr, 0, nullptr);
}
UInt32 PluginShader::GetRenderInfo() { return cls_->getRenderInfo(self_, ToHandle(this)); }

}  // namespace corvane::host
