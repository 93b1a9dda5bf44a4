// Scene files: reading them into the host's scene and writing the scene back.
#include "scene/scene_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "corvane/host/layers.h"
#include "corvane/host/shaders.h"
#include "formats/output_file.h"
#include "scene/params.h"
#include "support/read_file.h"
#include "support/system.h"
#include "support/text.h"

namespace corvane::scene {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Host node kinds as a scene file names them.
struct ShaderKind {
  const char* name;
  host::Int32 type;
};
// The table works in both directions: ReadShader looks up a file's "type" word here and KindName
// turns a host type back into the word. A kind added here is both read and written, but
// ReadShader's error message spells the names out by hand, and ShaderEntries decides which entries
// the kind may set.
constexpr ShaderKind kShaderKinds[] = {
    {"corvane", kCorvaneShaderId},
    {"layer", sdk::kLayerShaderType},
    {"noise", sdk::kNoiseShaderType},
    {"color", host::kTypeColorShader},
};

// The entries of the host's nodes that a scene file may set, typed and checked as parameters are.
// The label says what the entry is, for messages and the README's table.
host::ParameterDef HostEntryDef(host::Int32 id, const char* type, const char* label,
                                std::vector<host::ChoiceDef> choices = {}) {
  host::ParameterDef def;
  def.id = id;
  def.name = std::to_string(id);
  def.type = type;
  def.label = label;
  def.choices = std::move(choices);
  return def;
}

// The settable entries of one node kind. ReadHostEntries appends " no entry N" to `node` to form
// its message, so the phrase has to end in its verb, as in "a noise shader has no entry 7".
struct HostEntries {
  const char* node;  // "render settings have", "a standard material has", ...
  std::vector<host::ParameterDef> entries;
};

// The table is built on the first call and then lives to the end of the program, so callers may
// keep pointers into it. The same holds for the tables of MaterialEntries and ShaderEntries.
const HostEntries& RenderSettingsEntries() {
  static const HostEntries table{
      "render settings have",
      {HostEntryDef(sdk::kRenderSettingsEngine, "int", "the render engine's code"),
       HostEntryDef(sdk::kRenderSettingsAspect, "float", "the frame's aspect")}};
  return table;
}

const HostEntries& MaterialEntries(host::Int32 type) {
  static const HostEntries standard{
      "a standard material has",
      {HostEntryDef(sdk::kMaterialSetupSwitch, "bool", "the set-up switch"),
       HostEntryDef(sdk::kMaterialSetupMode, "int", "the set-up mode"),
       HostEntryDef(sdk::kMaterialFlagEntry, "int", "the material flag entry")}};
  // An empty table is not the same as a null one: ReadHostEntries refuses each entry against an
  // empty table, but takes any entry when the table is null.
  static const HostEntries plain{"a plain material has", {}};
  return type == sdk::kStandardMaterialType ? standard : plain;
}

// Null for a node whose entries are kept as given (a layer of another kind).
const HostEntries* ShaderEntries(host::Int32 type) {
  static const HostEntries noise{
      "a noise shader has",
      {HostEntryDef(sdk::kNoiseTypeParameter, "int", "the noise type",
                    {{sdk::kNoiseValue, "Value"},
                     {sdk::kNoiseGradient, "Gradient"},
                     {sdk::kNoiseTurbulence, "Turbulence"},
                     {sdk::kNoiseCells, "Cells"}}),
       HostEntryDef(sdk::kNoiseScaleParameter, "float", "the noise scale"),
       HostEntryDef(
           sdk::kNoiseChannelsParameter, "int", "the channel layout",
           {{sdk::kNoiseChannelsIndependent, "Independent"}, {sdk::kNoiseChannelsGrey, "Grey"}}),
       HostEntryDef(sdk::kNoiseSeedParameter, "int", "the noise seed")}};
  static const HostEntries color{"a colour shader has",
                                 {HostEntryDef(host::kColorShaderRed, "float", "red"),
                                  HostEntryDef(host::kColorShaderGreen, "float", "green"),
                                  HostEntryDef(host::kColorShaderBlue, "float", "blue")}};
  if (type == sdk::kNoiseShaderType) return &noise;
  if (type == host::kTypeColorShader) return &color;
  // Corvane and layer shaders end up here too, but ReadShader does not ask for them: Corvane
  // parameters go by name through ReadCorvaneParameters, and a layer shader may not have
  // "parameters". For HostEntryLabel null means that there is no label.
  return nullptr;
}

std::string TypeWords(const host::ParameterDef& def) {
  // Choices are tested first because a choice list is also declared as "int", and would otherwise
  // be described as a plain integer.
  if (!def.choices.empty()) return "a choice";
  if (def.type == "bool") return "a boolean";
  if (def.type == "int") return "a 32-bit integer";
  return "a number";
}

// Null also serves the Writer as the test for a node that has no form in a scene file; such nodes
// are left out.
const char* KindName(host::Int32 type) {
  for (const ShaderKind& kind : kShaderKinds) {
    if (kind.type == type) return kind.name;
  }
  return nullptr;
}

// Extends a JSON pointer by one step, the location that error messages show: Child("/documents",
// 0) gives "/documents/0". Keys go through PointerToken first; an index is digits and needs no
// such step.
std::string Child(const std::string& where, const std::string& key) {
  return where + "/" + PointerToken(key);
}
std::string Child(const std::string& where, std::size_t index) {
  return where + "/" + std::to_string(index);
}

// The cast is to a reference, so a node that is not a material throws std::bad_cast. Callers
// settle the node's type first.
host::Material& AsMaterial(host::Node& node) { return dynamic_cast<host::Material&>(node); }

// Builds the host's nodes while walking the JSON from documents down to materials, shaders and
// layers. Each function checks the shape of its own piece, charges the memory budget before
// creating a node, and passes a JSON pointer down so that a failure names its place. The first
// problem ends the reading with an InputError.
class Reader {
 public:
  Reader(host::Host& host, std::string source, std::size_t fileSize)
      : host_(host),
        description_(host.FindDescription(kCorvaneShaderId)),
        source_(std::move(source)),
        fileSize_(fileSize),
        budget_(kSceneMemoryFactor * fileSize + kSceneMemoryAllowance) {
    // ReadCorvaneParameters dereferences the description without a test, so its absence has to
    // stop the reading here. The plug-in must have registered the shader with the host before a
    // Reader is made.
    if (description_ == nullptr) {
      throw InputError(source_ + ": the plug-in registered no description for the Corvane shader");
    }
  }

  Scene Read(const json& root) {
    Scene scene;
    scene.source = source_;
    Expect(root.is_object(), "", "a scene file holds one object with \"documents\"");
    CheckKeys(root, "", {"documents", "render"});
    const auto documents = root.find("documents");
    Expect(documents != root.end() && documents->is_array() && !documents->empty(), "",
           "\"documents\" must be a list of at least one document");
    for (std::size_t i = 0; i < documents->size(); ++i) {
      scene.documents.push_back(ReadDocument((*documents)[i], Child("/documents", i)));
    }
    // An absent "render" leaves the name empty. As scene.target is still null at this point,
    // SelectShader then takes the first Corvane shader it finds.
    std::string render;
    if (const auto it = root.find("render"); it != root.end()) {
      Expect(it->is_string(), "/render", "the name of the Corvane shader to render");
      render = it->get<std::string>();
    }
    // The target is chosen last because the choice searches the shaders of all the documents.
    // SelectShader does not know the file, so its message is given the source name here.
    try {
      scene.target = &SelectShader(host_, scene, render);
    } catch (const InputError& e) {
      throw InputError(source_ + ": " + e.what());
    }
    return scene;
  }

 private:
  // An empty `where` stands for the file's root object and drops the "at ..." part. Otherwise the
  // text reads "SOURCE: at /documents/0: MESSAGE".
  [[noreturn]] void Fail(const std::string& where, const std::string& message) const {
    throw InputError(source_ + ": " + (where.empty() ? "" : "at " + where + ": ") + message);
  }

  // Code after an Expect may rely on the condition, since a failure throws. The message is an
  // ordinary argument and is built even when the condition holds, so building it must not depend
  // on the failure.
  void Expect(bool condition, const std::string& where, const std::string& message) const {
    if (!condition) Fail(where, message);
  }

  // Counts what the next node will take, and refuses it when the scene would outgrow its budget.
  void Charge(const std::string& where, std::size_t cost) {
    // The subtraction cannot wrap because spent_ stays at or below budget_, while a sum of spent_
    // and cost might overflow. With a budget of 100 and 90 spent, a cost of 10 still fits and
    // brings spent_ to 100; the next cost of 1 is more than the 0 left and is refused.
    if (cost > budget_ - spent_) {
      Fail(where, "the scene would take more than " + std::to_string(budget_ >> 20) +
                      " MiB, the most a scene file of " + std::to_string(fileSize_) +
                      " bytes may build (" + std::to_string(kSceneMemoryFactor) +
                      " times its size and " + std::to_string(kSceneMemoryAllowance >> 20) +
                      " MiB more; a Corvane shader takes about " +
                      std::to_string(kCorvaneShaderCost >> 10) + " KiB)");
    }
    spent_ += cost;
  }

  // Refuses keys outside the list, so that a misspelt key is reported and not silently ignored. It
  // does not ask for any key to be present; callers check that themselves, and have made sure that
  // `object` is an object.
  void CheckKeys(const json& object, const std::string& where,
                 std::initializer_list<const char*> keys) const {
    for (const auto& item : object.items()) {
      if (std::find(keys.begin(), keys.end(), item.key()) != keys.end()) continue;
      std::string expected;
      for (const char* key : keys) expected += (expected.empty() ? "" : ", ") + std::string(key);
      Fail(where, "unknown key " + QuotedExcerpt(item.key()) + " (expected " + expected + ")");
    }
  }

  // A missing name reads as empty, which means unnamed. A name that is present must be a string,
  // so null is refused.
  std::string Name(const json& object, const std::string& where) const {
    const auto it = object.find("name");
    if (it == object.end()) return {};
    Expect(it->is_string(), Child(where, "name"), "a name is a string");
    return it->get<std::string>();
  }

  host::Int32 Id(const std::string& key, const std::string& where) const {
    host::Int32 id = 0;
    // from_chars stops at the first character it cannot use, so the comparison of `end` is what
    // refuses "12x". A leading minus sign is accepted, a plus sign or a leading space is not, and
    // a number beyond 32 bits comes back as an error in `ec`.
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    Expect(!key.empty() && ec == std::errc() && end == key.data() + key.size(), where,
           QuotedExcerpt(key) + " is not a numeric host ID");
    return id;
  }

  // A host entry: booleans, integers, floats and strings as JSON has them.
  host::Entry HostEntry(const json& value, const std::string& where) const {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer()) {
      // Unsigned values are compared as unsigned because 18446744073709551615 read as a signed
      // 64-bit number would be -1 and pass the range check. The accepted range runs from
      // -2147483648 to 2147483647, which also makes the cast below exact.
      const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 0x7FFFFFFFu
                                                   : value.get<std::int64_t>() >= INT32_MIN &&
                                                         value.get<std::int64_t>() <= INT32_MAX;
      Expect(fits, where, value.dump() + " does not fit a 32-bit integer");
      return static_cast<host::Int32>(value.get<std::int64_t>());
    }
    // The way the number is written decides its type, as there is no description to convert it: 2
    // is stored as an integer and 2.0 as a double.
    if (value.is_number_float()) return value.get<double>();
    if (value.is_string()) return value.get<std::string>();
    Fail(where, "a host entry is a boolean, a number or a string, not " + JsonExcerpt(value));
  }

  // Entries by numeric ID: those of `table` typed by it and no others, or without a table any
  // boolean, number or string.
  void ReadHostEntries(host::Container& container, const json& object, const std::string& where,
                       const HostEntries* table) const {
    Expect(object.is_object(), where, "an object of entries by numeric ID");
    for (const auto& [key, value] : object.items()) {
      const std::string at = Child(where, key);
      const host::Int32 id = Id(key, at);
      // Without a table there is nothing to check the ID or the type against, so the JSON type
      // alone decides what is stored.
      if (table == nullptr) {
        container.Set(id, HostEntry(value, at));
        continue;
      }
      const auto def = std::find_if(table->entries.begin(), table->entries.end(),
                                    [id](const host::ParameterDef& d) { return d.id == id; });
      // The message lists the IDs that the table does hold with their labels, since a bare number
      // tells the user little. An empty table gets its own wording.
      if (def == table->entries.end()) {
        std::string known;
        for (const host::ParameterDef& d : table->entries) {
          known += (known.empty() ? "" : ", ") + d.name + " " + d.label;
        }
        Fail(at, std::string(table->node) + " no entry " + key +
                     (known.empty() ? " (a scene sets none of its entries)"
                                    : " (a scene may set " + known + ")"));
      }
      // ParseJsonValue knows neither the place in the file nor what the entry is for. Its error is
      // caught to add the pointer, the entry's label and the expected type, then thrown again
      // through Fail.
      try {
        container.Set(id, ParseJsonValue(*def, value));
      } catch (const InputError& e) {
        Fail(at, key + " (" + def->label + ") is " + TypeWords(*def) + ": " + e.what());
      }
    }
  }

  host::Node* ReadDocument(const json& item, const std::string& where) {
    Expect(item.is_object(), where, "a document is an object");
    CheckKeys(item, where, {"name", "renderSettings", "materials", "shaders"});
    const auto settings = item.find("renderSettings");
    // Three cases: a missing key creates the document with render settings left as the host made
    // them, an object creates them and sets the entries given, and null creates a document without
    // any. WriteDocument writes null for that last case, so it survives a save and a load.
    const bool withSettings = settings == item.end() || !settings->is_null();
    // The charge comes before the creation, here and for the other nodes, so that a scene over its
    // budget is stopped before the host builds the node.
    Charge(where, kNodeCost);
    host::Node* document = host_.CreateDocument(withSettings);
    document->name = Name(item, where);
    if (withSettings && settings != item.end()) {
      ReadHostEntries(host_.RenderSettings(document)->Data(), *settings,
                      Child(where, "renderSettings"), &RenderSettingsEntries());
    }
    if (const auto materials = item.find("materials"); materials != item.end()) {
      Expect(materials->is_array(), Child(where, "materials"), "a list of materials");
      for (std::size_t i = 0; i < materials->size(); ++i) {
        ReadMaterial(*document, (*materials)[i], Child(Child(where, "materials"), i));
      }
    }
    if (const auto shaders = item.find("shaders"); shaders != item.end()) {
      const std::string list = Child(where, "shaders");
      Expect(shaders->is_array(), list, "a list of shaders");
      for (std::size_t i = 0; i < shaders->size(); ++i) {
        // ReadShader accepts "channel" because it also serves materials, so places without
        // channels must refuse the key themselves. For an item that is not an object contains() is
        // false, and ReadShader then reports the real problem.
        Expect(!(*shaders)[i].contains("channel"), Child(Child(list, i), "channel"),
               "only a shader in a material's list has a channel");
        document->InsertChild(ReadShader((*shaders)[i], Child(list, i)));
      }
    }
    return document;
  }

  void ReadMaterial(host::Node& document, const json& item, const std::string& where) {
    Expect(item.is_object(), where, "a material is an object");
    CheckKeys(item, where, {"name", "type", "parameters", "shaders"});
    host::Int32 type = sdk::kStandardMaterialType;
    if (const auto it = item.find("type"); it != item.end()) {
      // A type that is not a string becomes an empty name, which matches neither word and so gets
      // the same message as an unknown type.
      const std::string name = it->is_string() ? it->get<std::string>() : "";
      Expect(name == "standard" || name == "plain", Child(where, "type"),
             "a material type is \"standard\" or \"plain\"");
      type = name == "standard" ? sdk::kStandardMaterialType : host::kTypePlainMaterial;
    }
    Charge(where, kNodeCost);
    std::unique_ptr<host::Node> node = host_.Allocate(type);
    Expect(node != nullptr, where, "the host could not allocate the material");
    // InsertChild takes the node over, and `node` is empty from here on. The rest of the function
    // works through the reference to the material in its place in the document.
    host::Material& material = AsMaterial(*document.InsertChild(std::move(node)));
    material.name = Name(item, where);
    if (const auto it = item.find("parameters"); it != item.end()) {
      ReadHostEntries(material.Data(), *it, Child(where, "parameters"), &MaterialEntries(type));
    }
    const auto shaders = item.find("shaders");
    if (shaders == item.end()) return;
    const std::string list = Child(where, "shaders");
    Expect(shaders->is_array(), list, "a list of shaders");
    for (std::size_t i = 0; i < shaders->size(); ++i) {
      const std::string at = Child(list, i);
      // The channels are checked first, so a bad channel number is refused before its shader is
      // charged and allocated.
      std::vector<host::Int32> channels = Channels((*shaders)[i], at, material);
      host::Node* shader = material.InsertChild(ReadShader((*shaders)[i], at));
      for (host::Int32 channel : channels) {
        // The link is taken from the shader after it has been inserted under the material. A
        // shader listed for channels 1 and 3 is still a single child, with its link set in two
        // entries.
        material.Data().Set(sdk::MaterialChannelLink(channel), shader->GetLink());
      }
    }
  }

  // Returns the channels a shader asks for, already checked against the material. An item that is
  // not an object gives an empty list, which leaves the error to ReadShader; a missing key and an
  // empty list both mean that the shader is in no channel.
  std::vector<host::Int32> Channels(const json& shader, const std::string& where,
                                    host::Material& material) const {
    std::vector<host::Int32> channels;
    if (!shader.is_object()) return channels;
    const auto it = shader.find("channel");
    if (it == shader.end()) return channels;
    const std::string at = Child(where, "channel");
    // A single number is wrapped into a list of one, so that 3 and [3] take the same path through
    // the checks.
    const json list = it->is_array() ? *it : json::array({*it});
    for (const json& number : list) {
      Expect(number.is_number_integer(), at, "a channel is a number, or a list of numbers");
      const auto channel = number.get<std::int64_t>();
      Expect(material.Type() == sdk::kStandardMaterialType, at,
             "only a standard material has channels");
      // The range is checked on the 64-bit number before it is narrowed. Otherwise 4294967297
      // would turn into channel 1 in the cast to 32 bits.
      Expect(channel >= 1 && channel <= host::kChannelCount, at,
             "channel " + std::to_string(channel) + " does not exist (1 to " +
                 std::to_string(host::kChannelCount) + ")");
      Expect(material.GetChannel(static_cast<host::Int32>(channel)) != nullptr, at,
             "the material has no channel " + std::to_string(channel));
      channels.push_back(static_cast<host::Int32>(channel));
    }
    return channels;
  }

  // Returns the finished shader without a parent; the caller inserts it in a document, a material
  // or a layer. Layer shaders lead back here through ReadLayers, so shaders can be nested.
  std::unique_ptr<host::Node> ReadShader(const json& item, const std::string& where) {
    Expect(item.is_object(), where, "a shader is an object with a \"type\"");
    const auto typeIt = item.find("type");
    // A missing type and one that is not a string both become an empty name, which matches no
    // kind, so a single check covers them and unknown names.
    const std::string kindName =
        typeIt != item.end() && typeIt->is_string() ? typeIt->get<std::string>() : "";
    const ShaderKind* kind = nullptr;
    for (const ShaderKind& k : kShaderKinds) {
      if (kindName == k.name) kind = &k;
    }
    Expect(kind != nullptr, Child(where, "type"),
           "a shader type is \"corvane\", \"layer\", \"noise\" or \"color\"");
    // Only a layer shader may have "layers" and only the other kinds "parameters". The two blocks
    // further down rely on this: ReadLayers casts the node to a LayerShader, and ShaderEntries is
    // not asked about a layer shader.
    if (kind->type == sdk::kLayerShaderType) {
      CheckKeys(item, where, {"name", "type", "channel", "layers"});
    } else {
      CheckKeys(item, where, {"name", "type", "channel", "parameters"});
    }
    // A Corvane shader has its own cost because it takes far more memory than a plain node would
    // be charged for.
    Charge(where, kind->type == kCorvaneShaderId ? kCorvaneShaderCost : kNodeCost);
    std::unique_ptr<host::Node> shader = host_.Allocate(kind->type);
    Expect(shader != nullptr, where, "the host could not allocate a " + kindName + " shader");
    shader->name = Name(item, where);
    if (const auto it = item.find("parameters"); it != item.end()) {
      if (kind->type == kCorvaneShaderId) {
        ReadCorvaneParameters(*shader, *it, Child(where, "parameters"));
      } else {
        ReadHostEntries(shader->Data(), *it, Child(where, "parameters"), ShaderEntries(kind->type));
      }
    }
    if (const auto it = item.find("layers"); it != item.end()) {
      ReadLayers(*shader, *it, Child(where, "layers"));
    }
    return shader;
  }

  void ReadCorvaneParameters(host::Node& shader, const json& object,
                             const std::string& where) const {
    Expect(object.is_object(), where, "an object of parameters by name");
    for (const auto& [key, value] : object.items()) {
      // The try covers both steps, so an unknown parameter name and a bad value are each reported
      // at the key that caused them. Parameters the file does not mention are not touched and stay
      // as Allocate left them.
      try {
        const host::ParameterDef& def = FindParameter(*description_, key);
        shader.Data().Set(def.id, ParseJsonValue(def, value));
      } catch (const InputError& e) {
        Fail(Child(where, key), e.what());
      }
    }
  }

  // A layer is {"shader": {...}}, {"folder": [layers]} or {"kind": N, "parameters": {...}}.
  void ReadLayers(host::Node& node, const json& list, const std::string& where,
                  host::Layer* folder = nullptr) {
    Expect(list.is_array(), where, "a list of layers");
    // `node` stays the same layer shader through all nested folders; `folder` alone says where new
    // layers go, with null for the top level.
    auto& layers = dynamic_cast<host::LayerShader&>(node);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json& item = list[i];
      const std::string at = Child(where, i);
      // This pays for the layer itself. A shader inside it is charged again by ReadShader, so a
      // Corvane layer costs kNodeCost plus kCorvaneShaderCost.
      Charge(at, kNodeCost);
      // Each contains() counts as 0 or 1, so a sum of 1 means exactly one of the three keys: {}
      // gives 0 and a layer with both "shader" and "folder" gives 2, and both are refused.
      Expect(item.is_object() &&
                 (item.contains("shader") + item.contains("folder") + item.contains("kind")) == 1,
             at, "a layer has one of \"shader\", \"folder\" or \"kind\"");
      if (const auto it = item.find("shader"); it != item.end()) {
        CheckKeys(item, at, {"shader"});
        Expect(!it->is_object() || !it->contains("channel"), Child(Child(at, "shader"), "channel"),
               "only a shader in a material's list has a channel");
        layers.AddShaderLayer(ReadShader(*it, Child(at, "shader")), folder);
      } else if (const auto it = item.find("folder"); it != item.end()) {
        CheckKeys(item, at, {"folder"});
        // The new folder is passed down as the parent, so the layers in the nested list go into it
        // and not to the top level.
        ReadLayers(node, *it, Child(at, "folder"), layers.AddFolder(folder));
      } else {
        CheckKeys(item, at, {"kind", "parameters"});
        // The key is known to exist, since one of the three keys is present and the other two have
        // been ruled out. That matters because operator[] on a const object requires the key to be
        // there.
        const json& kind = item["kind"];
        Expect(kind.is_number_integer() && kind.get<std::int64_t>() != sdk::kLayerKindFolder &&
                   kind.get<std::int64_t>() != sdk::kLayerKindShader &&
                   kind.get<std::int64_t>() >= INT32_MIN && kind.get<std::int64_t>() <= INT32_MAX,
               Child(at, "kind"), "the kind code of a layer that is neither a shader nor a folder");
        host::Layer* layer = layers.AddLayer(kind.get<host::Int32>(), folder);
        if (const auto p = item.find("parameters"); p != item.end()) {
          ReadHostEntries(layer->Data(), *p, Child(at, "parameters"), nullptr);
        }
      }
    }
  }

  host::Host& host_;
  // Not null once the constructor has finished.
  const host::DescriptionDef* description_;
  std::string source_;
  // Kept for the message in Charge; the limit itself has already been worked out in budget_.
  std::size_t fileSize_;
  std::size_t budget_;     // what the scene's nodes may take
  std::size_t spent_ = 0;  // what those built so far take
};

// ---- Writing -----------------------------------------------------------------------------------

class Writer {
 public:
  // Turns a scene back into the JSON that Reader takes. Reserving the target's name before any
  // node is written matters because the tree is walked from the top: an earlier node with the same
  // name would otherwise get it first, and "render" would point to the wrong name.
  Writer(host::Host& host, const Scene& scene)
      : host_(host), description_(host.FindDescription(kCorvaneShaderId)), scene_(scene) {
    // The target keeps its name; any other node with that name gets a number.
    if (scene.target != nullptr && !scene.target->name.empty()) {
      taken_.insert(scene.target->name);
      names_[scene.target] = scene.target->name;
    }
  }

  ojson Write() {
    ojson documents = ojson::array();
    for (host::Node* document : scene_.documents) documents.push_back(WriteDocument(*document));
    ojson root = {{"documents", documents}};
    if (scene_.target != nullptr) root["render"] = NameOf(*scene_.target);
    return root;
  }

 private:
  // Gives a node the name it has in the file and remembers it, so asking again for the same node
  // returns the same text. Names are unique across documents, materials and shaders alike: three
  // nodes called "Wood" become "Wood", "Wood 2" and "Wood 3". The nodes themselves are not
  // renamed, and unnamed nodes stay unnamed.
  std::string NameOf(const host::Node& node) {
    const auto it = names_.find(&node);
    if (it != names_.end()) return it->second;
    std::string name = node.name;
    if (!name.empty() && taken_.count(name) != 0) {
      for (int n = 2;; ++n) {
        // Built from the node's own name and not from the last candidate, so the third "Wood" is
        // "Wood 3" and not "Wood 2 3". A number already in use by another node is passed over.
        const std::string candidate = node.name + " " + std::to_string(n);
        if (taken_.count(candidate) == 0) {
          name = candidate;
          break;
        }
      }
    }
    if (!name.empty()) taken_.insert(name);
    names_[&node] = name;
    return name;
  }

  void PutName(ojson& object, const host::Node& node) {
    const std::string name = NameOf(node);
    if (!name.empty()) object["name"] = name;
  }

  static ojson HostEntries(const host::Container& container,
                           const std::function<bool(host::Int32)>& skip = {}) {
    // Starts as an empty object so that a container with nothing to write gives {} and not null;
    // callers test empty() to leave the key out.
    ojson entries = ojson::object();
    for (const auto& [id, entry] : container.Entries()) {
      if (skip && skip(id)) continue;
      // Links and other kinds have no place in a scene file.
      if (std::holds_alternative<bool>(entry) || std::holds_alternative<host::Int32>(entry) ||
          std::holds_alternative<double>(entry) || std::holds_alternative<std::string>(entry)) {
        entries[std::to_string(id)] = ValueToJson(entry);
      }
    }
    return entries;
  }

  ojson WriteDocument(host::Node& document) {
    ojson out = ojson::object();
    PutName(out, document);
    host::Node* settings = host_.RenderSettings(&document);
    // null records that the document has no render settings, and {} that it has them with no entry
    // to write. ReadDocument tells the two apart.
    out["renderSettings"] = settings != nullptr ? HostEntries(settings->Data()) : ojson(nullptr);
    ojson materials = ojson::array();
    ojson shaders = ojson::array();
    for (const auto& child : document.Children()) {
      if (child->Type() == sdk::kStandardMaterialType ||
          child->Type() == host::kTypePlainMaterial) {
        materials.push_back(WriteMaterial(AsMaterial(*child)));
      } else if (KindName(child->Type()) != nullptr) {
        shaders.push_back(WriteShader(*child));
      }
    }
    if (!materials.empty()) out["materials"] = materials;
    if (!shaders.empty()) out["shaders"] = shaders;
    return out;
  }

  ojson WriteMaterial(host::Material& material) {
    ojson out = ojson::object();
    PutName(out, material);
    out["type"] = material.Type() == sdk::kStandardMaterialType ? "standard" : "plain";
    // Entries under the channels' link IDs are kept out of "parameters", since the file records
    // the placement as "channel" on the shader. The range test counts on the IDs running without
    // gaps from channel 1 to kChannelCount.
    const auto isChannelLink = [](host::Int32 id) {
      return id >= sdk::MaterialChannelLink(1) &&
             id <= sdk::MaterialChannelLink(host::kChannelCount);
    };
    const ojson entries = HostEntries(material.Data(), isChannelLink);
    if (!entries.empty()) out["parameters"] = entries;
    ojson shaders = ojson::array();
    for (const auto& child : material.Children()) {
      if (KindName(child->Type()) == nullptr) continue;
      ojson channels = ojson::array();
      // All channels are tried because one shader may be linked in several. GetChannel is asked
      // first, so ChannelShader is called just for channels the material has.
      for (host::Int32 n = 1; n <= host::kChannelCount; ++n) {
        if (material.GetChannel(n) != nullptr && material.ChannelShader(n) == child.get()) {
          channels.push_back(n);
        }
      }
      // One channel is written as a plain number and several as a list, such as 1 or [1, 3]. With
      // none the list is empty and WriteShader leaves the key out. Channels reads all three forms
      // back.
      shaders.push_back(WriteShader(*child, channels.size() == 1 ? channels[0] : channels));
    }
    if (!shaders.empty()) out["shaders"] = shaders;
    return out;
  }

  // `channels` is a number, a list of them, or an empty list for a shader in no channel.
  ojson WriteShader(host::Node& shader, const ojson& channels = ojson::array()) {
    ojson out = ojson::object();
    PutName(out, shader);
    // Callers must have checked that KindName knows the type, since a null pointer cannot be
    // turned into a JSON string.
    out["type"] = KindName(shader.Type());
    if (!channels.empty()) out["channel"] = channels;
    if (shader.Type() == kCorvaneShaderId) {
      ojson parameters = ojson::object();
      // Walking the description and not the container puts the parameters in the description's
      // order, under the names that FindParameter looks up. Parameters with no entry on the shader
      // are skipped.
      for (const host::ParameterDef& def : description_->parameters) {
        const host::Entry* entry = shader.Data().Find(def.id);
        if (def.type == "button" || entry == nullptr) continue;
        parameters[def.name] = ValueToJson(*entry);
      }
      out["parameters"] = parameters;
    } else if (shader.Type() == sdk::kLayerShaderType) {
      auto& layers = dynamic_cast<host::LayerShader&>(shader);
      out["layers"] = WriteLayers(layers, layers.Layers());
    } else {
      const ojson entries = HostEntries(shader.Data());
      if (!entries.empty()) out["parameters"] = entries;
    }
    return out;
  }

  // `owner` is handed unchanged through nested folders because the layer shader, and not the
  // folder, resolves a layer to its shader in ShaderOf.
  ojson WriteLayers(host::LayerShader& owner,
                    const std::vector<std::unique_ptr<host::Layer>>& list) {
    ojson out = ojson::array();
    for (const auto& layer : list) {
      if (layer->Kind() == sdk::kLayerKindShader) {
        // A shader layer whose shader is gone has nothing to say.
        if (host::Node* shader = owner.ShaderOf(*layer)) {
          if (KindName(shader->Type()) != nullptr)
            out.push_back({{"shader", WriteShader(*shader)}});
        }
      } else if (layer->Kind() == sdk::kLayerKindFolder) {
        // A folder is written even when nothing in it could be, as {"folder": []}. The doubled
        // braces make one object with a single key.
        out.push_back({{"folder", WriteLayers(owner, layer->Layers())}});
      } else {
        ojson item = {{"kind", layer->Kind()}};
        const ojson entries = HostEntries(layer->Data());
        if (!entries.empty()) item["parameters"] = entries;
        out.push_back(item);
      }
    }
    return out;
  }

  host::Host& host_;
  const host::DescriptionDef* description_;
  const Scene& scene_;
  // Names already given out in this file. Empty names are not added, so any number of nodes may go
  // unnamed.
  std::set<std::string> taken_;
  // Keyed by address, so the scene's nodes must stay alive and in place while the Writer works.
  std::map<const host::Node*, std::string> names_;
};

// Adds a node before its children, in tree order. SelectShader's "first" shader is the first in
// this order.
void CollectCorvane(host::Node& node, std::vector<host::PluginShader*>& out) {
  if (node.Type() == kCorvaneShaderId) {
    if (auto* shader = dynamic_cast<host::PluginShader*>(&node)) out.push_back(shader);
  }
  for (const auto& child : node.Children()) CollectCorvane(*child, out);
}

}  // namespace

Scene DefaultScene(host::Host& host) {
  Scene scene;
  scene.source = "built-in scene";
  host::Node* document = host.CreateDocument(true);
  std::unique_ptr<host::Node> material = host.Allocate(sdk::kStandardMaterialType);
  std::unique_ptr<host::Node> shader = host.Allocate(kCorvaneShaderId);
  // Both results are tested before either is used, as the names are set through these pointers and
  // the nodes are then moved into the document.
  if (material == nullptr || shader == nullptr) {
    throw InputError("the host could not allocate the built-in scene's material and shader");
  }
  material->name = "Material";
  shader->name = "Corvane";
  auto& placed = AsMaterial(*document->InsertChild(std::move(material)));
  scene.target = dynamic_cast<host::PluginShader*>(placed.AddShader(std::move(shader), 1));
  scene.documents.push_back(document);
  return scene;
}

// The length of the text sets the memory budget of the scene built from it. The Reader is gone
// after this line; the scene keeps pointers to the nodes it built in `host`, so the host has to
// outlive the scene.
Scene ParseScene(host::Host& host, const std::string& text, const std::string& source) {
  return Reader(host, source, text.size()).Read(ParseJson(text, source));
}

Scene LoadScene(host::Host& host, const std::string& path) {
  // The file is opened by the path as given, while messages get its Printable form. The size limit
  // on the file also caps the budget that Reader derives from the size.
  return ParseScene(host, ReadBoundedFile(path, kSceneFileLimit, "scene file"), Printable(path));
}

std::vector<host::PluginShader*> CorvaneShaders(Scene& scene) {
  std::vector<host::PluginShader*> shaders;
  for (host::Node* document : scene.documents) CollectCorvane(*document, shaders);
  return shaders;
}

// Names are compared exactly, case included, unlike parameter names. An empty name asks for the
// scene's present target, or for the first shader when none is set yet, as while a file is being
// read.
host::PluginShader& SelectShader(host::Host& /*host*/, Scene& scene, const std::string& name) {
  const std::vector<host::PluginShader*> shaders = CorvaneShaders(scene);
  if (shaders.empty()) throw InputError("the scene has no Corvane shader");
  if (name.empty()) return scene.target != nullptr ? *scene.target : *shaders.front();
  std::vector<host::PluginShader*> matches;
  std::string known;  // the first few names, for the message
  std::size_t more = 0;
  for (host::PluginShader* shader : shaders) {
    // The loop goes on after a match so that a second shader of the same name is found and the
    // request refused as ambiguous, not settled by tree order.
    if (shader->name == name) matches.push_back(shader);
    if (shader->name.empty()) continue;
    // The length is tested before a name is added, so the list can run over the limit by one
    // excerpt. Names after that are just counted, for the "and N more" at the end.
    if (known.size() > 4 * kExcerptLimit) {
      ++more;
    } else {
      known += (known.empty() ? "" : ", ") + QuotedExcerpt(shader->name);
    }
  }
  if (more > 0) known += " and " + std::to_string(more) + " more";
  if (matches.size() > 1) {
    throw InputError(std::to_string(matches.size()) + " Corvane shaders are named " +
                     QuotedExcerpt(name) + "; give them different names");
  }
  if (matches.empty()) {
    throw InputError("no Corvane shader is named " + QuotedExcerpt(name) +
                     (known.empty() ? " (none has a name)" : " (named ones: " + known + ")"));
  }
  return *matches.front();
}

// Looks in the same tables that ReadHostEntries checks against, so labels shown elsewhere agree
// with its messages. Empty when the node type has no table or the table lacks the ID.
std::string HostEntryLabel(host::Int32 nodeType, host::Int32 id) {
  const HostEntries* table = nullptr;
  if (nodeType == sdk::kStandardMaterialType || nodeType == host::kTypePlainMaterial) {
    table = &MaterialEntries(nodeType);
  } else {
    table = ShaderEntries(nodeType);
  }
  if (table == nullptr) return {};
  for (const host::ParameterDef& def : table->entries) {
    if (def.id == id) return def.label;
  }
  return {};
}

ojson SceneToJson(host::Host& host, const Scene& scene) { return Writer(host, scene).Write(); }

std::string SceneText(host::Host& host, const Scene& scene) {
  return SceneToJson(host, scene).dump(2) + "\n";
}

void SaveScene(host::Host& host, const Scene& scene, formats::OutputFile& output) {
  // The whole text is made before the stream is asked for, so a failure while building it happens
  // before anything is written.
  const std::string text = SceneText(host, scene);
  std::FILE* out = output.Stream();
  // With an element size of 1, fwrite returns the number of bytes taken, and a smaller count means
  // that the write failed. The throw then skips Commit.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
    throw InputError("cannot write " + Printable(output.Path()) + ": " + SystemError());
  }
  output.Commit();  // fails with the reason when the rest did not reach the disk
}

void SaveScene(host::Host& host, const Scene& scene, const std::string& path) {
  formats::OutputFile output(path);
  SaveScene(host, scene, output);
}

}  // namespace corvane::scene
