// The attribute editor's questions and the three buttons.
#include <initializer_list>

#include "corvane.h"
#include "corvane_version.h"

namespace corvane {

namespace {

// Adjacent literals are joined at compile time, so CORVANE_VERSION has to be a string literal
// macro, not a number or a variable.
constexpr const char kAboutText[] =
    "Corvane shader\n"
    "Version " CORVANE_VERSION
    "\n"
    "The Corvane project";
// Message appends this directly to PluginDirectory(), so the path separator has to come from that
// string.
constexpr const char kHelpDocument[] = "corvaneshader.pdf";

// The scene renders with an engine other than the two that keep the material controls on.
bool OtherEngine(sdk::HNode* node) {
  sdk::HNode* document = sdk::GetDocument(node);
  // Without a document or render settings the engine is unknown; it then counts as one of the two,
  // and the material controls stay on.
  if (document == nullptr) return false;
  sdk::HNode* settings = sdk::GetRenderSettings(document);
  if (settings == nullptr) return false;
  const Int32 engine = sdk::Container::Of(settings).GetInt32(sdk::kRenderSettingsEngine, 0);
  return engine != sdk::kEngineStandard && engine != sdk::kEngineAlternative;
}

// A ring layer's spread shapes only the outermost layer that is on, so it is enabled only when
// no later layer is on.
bool RingControlEnabled(const sdk::Container& data, Int32 id) {
  const int layer = RingLayerOf(id);
  const RingField field = RingFieldOf(id);
  // The on switch is answered before the layer's state is looked at; otherwise a layer that is off
  // could never be turned on again.
  if (field == kRingEnable) return true;
  if (!data.GetBool(RingParameter(layer, kRingEnable), false)) return false;
  if (field != kRingSpread) return true;
  // With layers 1 and 2 both on, the spread of layer 1 finds layer 2 and is disabled, while that
  // of layer 2 stays enabled. For the last layer the loop does not run.
  for (int later = layer + 1; later <= kRingLayerCount; ++later) {
    if (data.GetBool(RingParameter(later, kRingEnable), false)) return false;
  }
  return true;
}

// SetupMaterialChannel calls this once after removing the old shader and again after linking the
// copy, so the removal is announced even if cloning then fails.
void NotifyMaterialChanged(sdk::HNode* material) {
  sdk::SendNodeMessage(material, sdk::kMsgUpdate);
  sdk::UpdateMaterial(material, true, true);
  sdk::AddGlobalEvent(0);
}

}  // namespace

// Answers from the first level of the ID alone. Channel gain needs the shader to be in the gain
// channel already, while the set-up button needs it not to be, so the two are never enabled
// together.
bool CorvaneShader::GetDEnabling(sdk::HNode* node, const sdk::ParamPath& id,
                                 const sdk::HValue* /*current*/, Int32 /*flags*/,
                                 const sdk::HContainer* /*itemDescription*/) {
  // An empty path has no level[0] to read.
  if (id.depth < 1) return true;
  const Int32 first = id.level[0].id;
  const sdk::Container data = sdk::Container::Of(node);

  if (IsRingParameter(first)) return RingControlEnabled(data, first);
  switch (first) {
    case CORVANE_MATERIAL_FLAG:
      return !OtherEngine(node);
    case CORVANE_ASPECT_CUSTOM:
      return data.GetInt32(CORVANE_ASPECT_MODE, 0) == kAspectCustom;
    case CORVANE_CHANNEL_GAIN:
      return IsInMaterialChannel(node, kGainChannel);
    case CORVANE_CMD_MATERIAL_SETUP:
      return !IsInMaterialChannel(node, kGainChannel) && !OtherEngine(node);
    default:
      return true;
  }
}

bool CorvaneShader::GetDDescription(sdk::HNode* node, sdk::HDescription* description,
                                    UInt32& flags) {
  // The records relabelled below belong to the loaded description, so loading has to come first.
  if (!sdk::Description::Load(description, sdk::GetType(node))) return false;
  // Null means that no single parameter was asked for, and then every layer is relabelled.
  const sdk::ParamPath* single = sdk::Description::SingleRequestedId(description);

  // Only the label follows the colour mode; the parameter keeps its ID, so its stored value is
  // untouched.
  const bool offsetMode =
      sdk::Container::Of(node).GetInt32(CORVANE_COLOR_MODE, 0) == kColorModeRingOffset;
  const char* label = offsetMode ? "Color Offset" : "Brightness";
  for (int layer = 1; layer <= kRingLayerCount; ++layer) {
    const sdk::ParamPath path = sdk::OneLevel(RingParameter(layer, kRingValue), sdk::kTypeFloat, 0);
    if (single != nullptr && !sdk::Description::IsPartOf(path, *single)) continue;
    if (sdk::HContainer* record = sdk::Description::GetParameter(description, path)) {
      sdk::Container(record).SetString(sdk::kDescriptionLabel, label);
    }
  }

  flags |= sdk::kDescriptionLoaded;
  return ShaderBase::GetDDescription(node, description, flags);
}

bool CorvaneShader::Message(sdk::HNode* node, Int32 type, void* data) {
  // The type is tested before the cast, since data is read as a CommandRecord only for this
  // message. Every message, handled or not, still goes on to the base class.
  if (type == sdk::kMsgDescriptionCommand && data != nullptr) {
    const auto& command = *static_cast<const sdk::CommandRecord*>(data);
    switch (sdk::Description::GetCommandFirstId(command)) {
      case CORVANE_CMD_MATERIAL_SETUP:
        SetupMaterialChannel(node, kGainChannel);
        break;
      case CORVANE_CMD_ABOUT:
        sdk::MessageBox(kAboutText, sdk::kMessageBoxAboutStyle);
        break;
      case CORVANE_CMD_HELP:
        sdk::OpenWithSystem(sdk::PluginDirectory() + kHelpDocument);
        break;
      default:
        break;
    }
  }
  return ShaderBase::Message(node, type, data);
}

// True when the shader fills the channel directly, or when it is the one FindShaderInLayers
// returns for a layer shader there.
bool CorvaneShader::IsInMaterialChannel(sdk::HNode* node, Int32 channel) {
  sdk::HNode* material = sdk::GetMainOwner(node);
  if (material == nullptr || sdk::GetType(material) != sdk::kStandardMaterialType) return false;
  sdk::HChannel* slot = sdk::GetChannel(material, channel);
  if (slot == nullptr) return false;
  sdk::HNode* shader = sdk::GetChannelShader(slot);
  if (shader == nullptr) return false;

  switch (sdk::GetType(shader)) {
    case kCorvaneShaderId:
      return shader == node;
    case sdk::kLayerShaderType:
      return FindShaderInLayers(shader) == node;
    default:
      return false;
  }
}

// Searches depth first in layer order and returns the first Corvane shader it meets; a nested
// layer shader is searched through before the layer after it.
sdk::HNode* CorvaneShader::FindShaderInLayers(sdk::HNode* layerShader) {
  sdk::HNode* document = sdk::GetDocument(layerShader);
  for (sdk::HLayer* layer = sdk::LayerShader::FirstLayer(layerShader); layer != nullptr;
       layer = sdk::LayerShader::NextLayer(layer)) {
    // Folders are not entered: only shader layers at this level count.
    if (sdk::LayerShader::GetKind(layer) != sdk::kLayerKindShader) continue;
    sdk::Value value;
    if (!sdk::LayerShader::ReadParameter(layer, sdk::kLayerShaderLink, value)) continue;
    if (value.GetType() != sdk::kTypePointer || value.GetLink() == nullptr) continue;
    sdk::HNode* shader = sdk::ResolveLink(value.GetLink(), document);
    if (shader == nullptr) continue;

    const Int32 type = sdk::GetType(shader);
    if (type == kCorvaneShaderId) return shader;
    if (type == sdk::kLayerShaderType) {
      // A nested stack without a match must not end the search, as later layers may still hold
      // one.
      if (sdk::HNode* found = FindShaderInLayers(shader)) return found;
    }
  }
  return nullptr;
}

// False only means that the node is not a Corvane shader; true also covers the cases where nothing
// was changed.
bool CorvaneShader::SetupMaterialChannel(sdk::HNode* node, Int32 channel) {
  if (sdk::GetType(node) != kCorvaneShaderId) return false;
  sdk::HNode* material = sdk::GetMainOwner(node);
  if (material == nullptr || sdk::GetType(material) != sdk::kStandardMaterialType) return true;

  sdk::HChannel* slot = sdk::GetChannel(material, channel);
  // A missing channel is treated like an empty one: there is nothing to remove, and the copy is
  // still made.
  sdk::HNode* current = slot != nullptr ? sdk::GetChannelShader(slot) : nullptr;

  // Never destroy the shader the button was pressed on, nor anything it lies beneath.
  if (current != nullptr) {
    // Climbs from the pressed shader towards the material. If it sits under a layer shader that
    // fills the channel, the second step meets `current` and the material is left as it is.
    for (sdk::HNode* up = node; up != nullptr && up != material; up = sdk::GetParent(up)) {
      if (up == current) return true;
    }
    // Detached first, so that the material's tree never holds a freed node.
    sdk::RemoveNode(current);
    sdk::FreeNode(current);
    NotifyMaterialChanged(material);
  }

  // The channel gets a clone, and the pressed shader stays where it is with its own settings.
  sdk::HNode* copy = sdk::CloneNode(node, 0);
  if (copy == nullptr) return true;

  sdk::Container data = sdk::Container::Of(material);
  data.SetLink(sdk::MaterialChannelLink(channel), copy);
  sdk::InsertShader(material, copy);
  data.SetBool(sdk::kMaterialSetupSwitch, true);
  sdk::Value one;
  one.SetInt32(1);
  sdk::SetParameter(material, sdk::kMaterialSetupMode, one);

  NotifyMaterialChanged(material);
  return true;
}

}  // namespace corvane
