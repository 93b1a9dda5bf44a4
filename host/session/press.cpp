// A button pressed, and what it did to the scene and the host.
#include "session/press.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "corvane/host/descriptions.h"
#include "corvane/host/shaders.h"
#include "scene/params.h"
#include "scene/scene_file.h"
#include "session/session.h"
#include "support/input_error.h"
#include "support/text.h"

namespace corvane::session {

namespace {

// The channel that is read before and after the press. PressText and the JSON key "channel7Shader"
// spell the number out themselves, so a change here has to be made there too.
constexpr host::Int32 kSetupChannel = 7;

// Knots are compared in order and with exact equality, so the same knots in another order, or a
// position that differs in its last bit, count as a different gradient.
bool SameKnots(const host::GradientData& a, const host::GradientData& b) {
  if (a.GetData(host::kGradientDataMode, 0) != b.GetData(host::kGradientDataMode, 0)) return false;
  if (a.Knots().size() != b.Knots().size()) return false;
  for (std::size_t i = 0; i < a.Knots().size(); ++i) {
    const sdk::GradientKnot& x = a.Knots()[i];
    const sdk::GradientKnot& y = b.Knots()[i];
    if (x.col.x != y.col.x || x.col.y != y.col.y || x.col.z != y.col.z ||
        x.brightness != y.brightness || x.pos != y.pos || x.bias != y.bias || x.index != y.index ||
        x.interpolation != y.interpolation) {
      return false;
    }
  }
  return true;
}

bool SameEntry(const host::Entry& a, const host::Entry& b) {
  // Entries of different types are unequal. This test must come first, because the std::get below
  // throws when b does not hold a gradient as well.
  if (a.index() != b.index()) return false;
  if (const auto* g = std::get_if<host::GradientData>(&a)) {
    return SameKnots(*g, std::get<host::GradientData>(b));
  }
  // Other kinds are equal when they have the same JSON form, the one DescribeJson shows as the
  // value.
  return scene::ValueToJson(a) == scene::ValueToJson(b);
}

// How many entries the two containers share with equal values; -1 when they differ at all.
int SameEntries(const host::Container& a, const host::Container& b) {
  // With equal sizes, finding each ID of a in b proves that both hold the same IDs, so b needs no
  // loop of its own. Two empty containers give 0, which ReportSetup still takes as a copy; only -1
  // means they differ.
  if (a.Entries().size() != b.Entries().size()) return -1;
  int same = 0;
  for (const auto& [id, entry] : a.Entries()) {
    const host::Entry* other = b.Find(id);
    if (other == nullptr || !SameEntry(entry, *other)) return -1;
    ++same;
  }
  return same;
}

// What a node in channel 7 is, with the shaders beneath it: `layer shader "stack" with 2 shaders
// inside (colour shader, Corvane shader "lit")`.
void ShadersBeneath(const host::Node& node, std::vector<std::string>& names) {
  for (const auto& child : node.Children()) {
    if (child->IsShader()) names.push_back(NodeName(*child));
    // The walk goes on below nodes that are not shaders too, and names a parent before its
    // children. The starting node is not in the list.
    ShadersBeneath(*child, names);
  }
}

std::string WhatItHolds(const host::Node& node) {
  std::vector<std::string> inside;
  ShadersBeneath(node, inside);
  std::string text = NodeName(node);
  if (inside.empty()) return text;
  text += " with " + std::to_string(inside.size()) + (inside.size() == 1 ? " shader" : " shaders") +
          " inside (";
  // The count covers all shaders found but only four are named: six inside read "with 6 shaders
  // inside (a, b, c, d and 2 more)".
  constexpr std::size_t kNamed = 4;
  for (std::size_t i = 0; i < inside.size() && i < kNamed; ++i) {
    text += (i == 0 ? "" : ", ") + inside[i];
  }
  if (inside.size() > kNamed) text += " and " + std::to_string(inside.size() - kNamed) + " more";
  return text + ")";
}

// The material entries the set-up writes, in words beside their numbers.
std::string EntryName(host::Int32 id) {
  // Channel links are tried before the labels, so 8007 becomes "8007 (channel 7's shader)". An ID
  // that is neither a link nor labelled stays a bare number.
  for (host::Int32 n = 1; n <= host::kChannelCount; ++n) {
    if (id == sdk::MaterialChannelLink(n)) {
      return std::to_string(id) + " (channel " + std::to_string(n) + "'s shader)";
    }
  }
  const std::string label = scene::HostEntryLabel(sdk::kStandardMaterialType, id);
  return std::to_string(id) + (label.empty() ? "" : " (" + label + ")");
}

std::string EntryText(const host::Entry& entry, host::Material& material, host::Host& host) {
  if (const auto* link = std::get_if<host::Link>(&entry)) {
    host::Node* node = host.Resolve(*link);
    if (node == nullptr) return "a link to nothing";
    // The suffix tells a link to one of the material's own shaders from a link to a node that
    // belongs elsewhere.
    return "a link to " + NodeName(*node) +
           (node->GetMainOwner() == &material ? " of this material" : "");
  }
  // Material entries have no definition in the shader's description, so a blank one is passed.
  return scene::FormatValue(host::ParameterDef{}, entry);
}

// What channel 7 held before the press: the node's serial (the node may be gone afterwards, and
// another may take its address) and what it was.
struct Held {
  std::uint64_t serial = 0;  // 0: nothing
  std::string what;
};

Held HeldInChannel(host::Material* material) {
  // A null or non-standard material gives serial 0 and an empty text. Press and SetupWouldReplace
  // both pass the result of a cast unchecked and rely on this.
  if (material == nullptr || material->Type() != sdk::kStandardMaterialType) return {};
  const host::Node* node = material->ChannelShader(kSetupChannel);
  if (node == nullptr) return {};
  // The words are made now, while the node and the shaders inside it still exist.
  return {node->GetLink().serial, WhatItHolds(*node)};
}

void ReportSetup(host::Host& host, host::PluginShader& shader, host::Material& material,
                 const host::Container& before, const Held& held,
                 const std::vector<host::Records::EntryWrite>& writes, PressReport& report) {
  report.inMaterial = true;
  report.material = material.name;
  host::Node* copy = material.ChannelShader(kSetupChannel);
  // This case comes first because HeldInChannel also gives serial 0 for such a material, which the
  // next case would report as an empty channel.
  if (material.Type() != sdk::kStandardMaterialType) {
    report.replaced = "nothing (only a standard material has channels)";
  } else if (held.serial == 0) {
    // An empty channel before the press means that nothing was taken out, whatever the channel
    // holds now.
    report.replaced = "nothing (channel " + std::to_string(kSetupChannel) + " was empty)";
  } else if (copy != nullptr && copy->GetLink().serial == held.serial) {
    // Equal serials mean that the very same node is still there.
    report.replaced = "nothing (channel " + std::to_string(kSetupChannel) + " kept its shader)";
  } else {
    report.replaced = held.what;
  }
  if (copy == nullptr) {
    report.channel7Shader = "empty";
  } else if (copy == &shader) {
    report.channel7Shader = "this shader itself";
  } else {
    // The type is checked before the entries, since two nodes of different types could hold equal
    // entries. A result of 0 or more means a copy, and the number goes into the text.
    const int same = copy->Type() == shader.Type() ? SameEntries(copy->Data(), shader.Data()) : -1;
    report.channel7Shader = Describe(*copy) + ", " +
                            (same >= 0 ? "a copy of this shader (another node, the same " +
                                             std::to_string(same) + " entries)"
                                       : std::string("not a copy of this shader"));
  }
  // Every entry the press wrote, whether or not the value changed, and what else changed without
  // a write of the plug-in's own, by ID.
  std::vector<host::Int32> ids;
  for (const host::Records::EntryWrite& write : writes) {
    // The journal can hold writes to other containers, such as those of a new shader, so only
    // writes to this material's own data count. An ID written twice is kept once.
    if (write.container == &material.Data() &&
        std::find(ids.begin(), ids.end(), write.id) == ids.end()) {
      ids.push_back(write.id);
    }
  }
  for (const auto& [id, entry] : material.Data().Entries()) {
    const host::Entry* old = before.Find(id);
    // Catches entries that are new or different although the journal has no write for them.
    if (std::find(ids.begin(), ids.end(), id) == ids.end() &&
        (old == nullptr || !SameEntry(*old, entry))) {
      ids.push_back(id);
    }
  }
  // The report lists entries by ID, whatever the order in which they were written.
  std::sort(ids.begin(), ids.end());
  for (const host::Int32 id : ids) {
    const host::Entry* entry = material.Data().Find(id);
    // An entry that was written and then removed has no value to show. If it existed before the
    // press, the last loop reports it as removed.
    if (entry == nullptr) continue;
    const host::Entry* old = before.Find(id);
    // A write that stored the value already there is still listed, marked "(unchanged)".
    const bool same = old != nullptr && SameEntry(*old, *entry);
    report.written.push_back(EntryName(id) + " = " + EntryText(*entry, material, host) +
                             (same ? " (unchanged)" : ""));
  }
  for (const auto& [id, entry] : before.Entries()) {
    // Removed entries come after the written ones, because the loops above see only what the
    // material holds now.
    if (!material.Data().Has(id)) report.written.push_back(EntryName(id) + " removed");
  }
}

}  // namespace

host::Int32 ButtonId(const host::DescriptionDef& description, std::string_view name) {
  std::string word(name);
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which
  // bytes above 0x7F can be in a plain char.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "setup") return kSetupButton;
  if (word == "about") return kAboutButton;
  if (word == "help") return kHelpButton;
  long long id = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  // The whole name must be digits of a number in range: "11001x" stops early and the empty string
  // has no digits, so both end in the error below.
  const bool number = !name.empty() && ec == std::errc() && end == name.data() + name.size();
  // The range is checked before the cast to Int32. Otherwise 4294978297, which is 2^32 + 11001,
  // could wrap round to the set-up button's ID.
  const host::ParameterDef* def = number && id >= 0 && id <= 0x7FFFFFFF
                                      ? description.Find(static_cast<host::Int32>(id))
                                      : nullptr;
  // The ID of a parameter that is not a button is refused like an unknown one.
  if (def != nullptr && def->type == "button") return def->id;
  throw InputError(QuotedExcerpt(name) + " is not a button (expected setup, about, help or a " +
                   "button's ID: " + std::to_string(kSetupButton) + ", " +
                   std::to_string(kAboutButton) + " or " + std::to_string(kHelpButton) + ")");
}

std::string SetupWouldReplace(host::PluginShader& shader) {
  // An owner that is missing or is no material leaves the cast as null, which gives an empty text.
  return HeldInChannel(dynamic_cast<host::Material*>(shader.GetMainOwner())).what;
}

PressReport Press(host::Host& host, host::PluginShader& shader,
                  const host::DescriptionDef& description, host::Int32 button) {
  PressReport report;
  report.button = button;
  const host::ParameterDef* def = description.Find(button);
  report.label = def != nullptr ? def->label : std::to_string(button);

  auto* material = dynamic_cast<host::Material*>(shader.GetMainOwner());
  // A copy, because the press changes the material's data in place and ReportSetup needs the old
  // values to compare with.
  const host::Container before = material != nullptr ? material->Data() : host::Container{};
  const Held held = button == kSetupButton ? HeldInChannel(material) : Held{};
  // The host's records keep growing from press to press, so the counts mark where this press
  // begins: with 2 boxes before and 3 after, only index 2 belongs to the report.
  const std::size_t boxes = host.GetRecords().messageBoxes.size();
  const std::size_t opened = host.GetRecords().openedFiles.size();
  // Asked before the press, which may itself change what is enabled. The answer is only reported;
  // a greyed button is pressed all the same.
  report.enabled = shader.GetDEnabling(sdk::OneLevel(button));
  report.where = Describe(shader);

  host.GetRecords().entryWrites.clear();
  // Journalling is on only during the press, and the journal is emptied first, so that it holds
  // the writes of this press alone.
  host.GetRecords().journalWrites = true;
  report.answered = host::PressButton(shader, button);
  host.GetRecords().journalWrites = false;
  const std::vector<host::Records::EntryWrite> writes = std::move(host.GetRecords().entryWrites);
  // A vector that was moved from is in an unspecified state, so it is cleared explicitly for the
  // next press.
  host.GetRecords().entryWrites.clear();

  if (button == kSetupButton && material != nullptr) {
    ReportSetup(host, shader, *material, before, held, writes, report);
  }
  const auto& records = host.GetRecords();
  for (std::size_t i = boxes; i < records.messageBoxes.size(); ++i) {
    report.messageBoxes.push_back({records.messageBoxes[i].style, records.messageBoxes[i].text});
  }
  for (std::size_t i = opened; i < records.openedFiles.size(); ++i) {
    std::error_code ec;
    // With an error code the test does not throw: a path that cannot be examined is reported as
    // not existing.
    const bool exists = std::filesystem::exists(records.openedFiles[i], ec);
    report.openedFiles.push_back({records.openedFiles[i], exists});
  }
  return report;
}

std::string PressText(const PressReport& report) {
  std::string text = "pressed \"" + report.label + "\" (" + std::to_string(report.button) +
                     ") on " + report.where +
                     (report.enabled ? "" : " (greyed in the editor, pressed anyway)") +
                     "; Message answered " + (report.answered ? "true" : "false") + "\n";
  if (report.button == kSetupButton) {
    // Without a material ReportSetup did not run, so its texts are empty and one sentence takes
    // their place.
    if (!report.inMaterial) {
      text += "the shader is in no material: nothing to set up\n";
    } else {
      std::string written;
      for (const std::string& entry : report.written) {
        written += (written.empty() ? "" : "; ") + entry;
      }
      text += "channel 7: " + report.channel7Shader + "\n";
      text += "replaced: " + report.replaced + "\n";
      text += "material" + (report.material.empty() ? "" : " \"" + report.material + "\"") +
              " entries written: " + (written.empty() ? "none" : written) + "\n";
    }
  }
  // Silence is mentioned only for the button whose purpose is to show a box; the help button gets
  // the same treatment for files below.
  if (report.button == kAboutButton && report.messageBoxes.empty()) {
    text += "no message box was shown\n";
  }
  for (const PressReport::MessageBox& box : report.messageBoxes) {
    text += "message box (style " + std::to_string(box.style) + "):\n";
    std::size_t start = 0;
    // The condition is <= so that an empty text still prints one "  | " line, and a text ending in
    // a line break prints an empty last one. "a\nb" gives two lines.
    while (start <= box.text.size()) {
      const std::size_t end = box.text.find('\n', start);
      text += "  | " + box.text.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (report.button == kHelpButton && report.openedFiles.empty()) text += "no file was opened\n";
  for (const PressReport::OpenedFile& file : report.openedFiles) {
    text += "opens " + file.path + " (" + (file.exists ? "exists" : "no such file") + ")\n";
  }
  return text;
}

nlohmann::ordered_json PressJson(const PressReport& report) {
  using json = nlohmann::ordered_json;
  json out = {{"button", report.button},
              {"label", report.label},
              {"where", report.where},
              {"enabled", report.enabled},
              {"answered", report.answered}};
  if (report.button == kSetupButton) {
    out["inMaterial"] = report.inMaterial;
    // Null means there was no material to look at, while the string "empty" means a material whose
    // channel 7 holds nothing. For buttons other than the set-up these keys are absent.
    out["channel7Shader"] = report.inMaterial ? json(report.channel7Shader) : json(nullptr);
    out["replaced"] = report.inMaterial ? json(report.replaced) : json(nullptr);
    out["written"] = report.written;
  }
  json boxes = json::array();
  for (const PressReport::MessageBox& box : report.messageBoxes) {
    boxes.push_back({{"style", box.style}, {"text", box.text}});
  }
  out["messageBoxes"] = boxes;
  json files = json::array();
  for (const PressReport::OpenedFile& file : report.openedFiles) {
    files.push_back({{"path", file.path}, {"exists", file.exists}});
  }
  out["openedFiles"] = files;
  // The printed report travels along, so a client can show the same words as the command line.
  out["text"] = PressText(report);
  return out;
}

}  // namespace corvane::session
