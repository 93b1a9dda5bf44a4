// corvane press: a button of the shader pressed, and what it did to the scene.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands.h"
#include "corvane/host/descriptions.h"
#include "corvane/host/shaders.h"
#include "output_file.h"
#include "params.h"
#include "session.h"

namespace corvane::cli {

namespace {

struct PressArgs {
  SessionArgs session;
  std::string button;  // setup, about or help
  std::string save;    // a scene file to write afterwards, or empty
};

bool SameKnots(const host::GradientData& a, const host::GradientData& b) {
  if (a.GetData(sdk::kGradientDataMode, sdk::kGradientModeByKnot) !=
      b.GetData(sdk::kGradientDataMode, sdk::kGradientModeByKnot)) {
    return false;
  }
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
  if (a.index() != b.index()) return false;
  if (const auto* g = std::get_if<host::GradientData>(&a)) {
    return SameKnots(*g, std::get<host::GradientData>(b));
  }
  return ValueToJson(a) == ValueToJson(b);
}

// How many entries the two containers share with equal values; -1 when they differ at all.
int SameEntries(const host::Container& a, const host::Container& b) {
  if (a.Entries().size() != b.Entries().size()) return -1;
  int same = 0;
  for (const auto& [id, entry] : a.Entries()) {
    const host::Entry* other = b.Find(id);
    if (other == nullptr || !SameEntry(entry, *other)) return -1;
    ++same;
  }
  return same;
}

std::string EntryText(const host::Entry& entry, host::Material& material, host::Host& host) {
  if (const auto* link = std::get_if<host::Link>(&entry)) {
    host::Node* node = host.Resolve(*link);
    if (node == nullptr) return "a link to nothing";
    return "a link to " + NodeName(*node) +
           (node->GetMainOwner() == &material ? " of this material" : "");
  }
  return FormatValue(host::ParameterDef{}, entry);
}

void ReportSetup(host::Host& host, host::PluginShader& shader, host::Material* material,
                 const host::Container& before) {
  if (material == nullptr) {
    std::printf("the shader is in no material: nothing to set up\n");
    return;
  }
  host::Node* copy = material->ChannelShader(kGainChannel);
  if (copy == nullptr) {
    std::printf("channel %d: empty\n", kGainChannel);
  } else if (copy == &shader) {
    std::printf("channel %d: this shader itself\n", kGainChannel);
  } else {
    const int same = copy->Type() == shader.Type() ? SameEntries(copy->Data(), shader.Data()) : -1;
    std::printf("channel %d: %s, %s\n", kGainChannel, Describe(*copy).c_str(),
                same >= 0 ? ("a copy of this shader (another node, the same " +
                             std::to_string(same) + " entries)")
                                .c_str()
                          : "not a copy of this shader");
  }
  std::string written;
  for (const auto& [id, entry] : material->Data().Entries()) {
    const host::Entry* old = before.Find(id);
    if (old != nullptr && SameEntry(*old, entry)) continue;
    written += (written.empty() ? "" : "; ") + std::to_string(id) + " = " +
               EntryText(entry, *material, host);
  }
  for (const auto& [id, entry] : before.Entries()) {
    if (!material->Data().Has(id)) {
      written += (written.empty() ? "" : "; ") + std::to_string(id) + " removed";
    }
  }
  std::printf("material%s entries written: %s\n",
              material->name.empty() ? "" : (" \"" + material->name + "\"").c_str(),
              written.empty() ? "none" : written.c_str());
}

int RunPress(const PressArgs& args) {
  // Created first so that an unwritable path fails before anything is pressed.
  std::optional<OutputFile> saved;
  if (!args.save.empty()) saved.emplace(args.save);
  Session session(args.session);
  host::Host& host = session.GetHost();
  host::PluginShader& shader = session.Shader();
  const host::Int32 button = args.button == "setup"   ? CORVANE_CMD_MATERIAL_SETUP
                             : args.button == "about" ? CORVANE_CMD_ABOUT
                                                      : CORVANE_CMD_HELP;
  const host::ParameterDef* def = session.Description().Find(button);
  const std::string label = def != nullptr ? def->label : args.button;

  auto* material = dynamic_cast<host::Material*>(shader.GetMainOwner());
  const host::Container before = material != nullptr ? material->Data() : host::Container{};
  const std::size_t boxes = host.GetRecords().messageBoxes.size();
  const std::size_t opened = host.GetRecords().openedFiles.size();
  const bool enabled = shader.GetDEnabling(sdk::OneLevel(button));
  const std::string where = Describe(shader);

  const bool answered = host::PressButton(shader, button);
  std::printf("pressed \"%s\" (%d) on %s%s; Message answered %s\n", label.c_str(), button,
              where.c_str(), enabled ? "" : " (greyed in the editor, pressed anyway)",
              answered ? "true" : "false");

  if (button == CORVANE_CMD_MATERIAL_SETUP) ReportSetup(host, shader, material, before);
  const auto& records = host.GetRecords();
  if (button == CORVANE_CMD_ABOUT || records.messageBoxes.size() > boxes) {
    if (records.messageBoxes.size() == boxes) std::printf("no message box was shown\n");
    for (std::size_t i = boxes; i < records.messageBoxes.size(); ++i) {
      std::printf("message box (style %d):\n", records.messageBoxes[i].style);
      std::string text = records.messageBoxes[i].text;
      std::size_t start = 0;
      while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        std::printf("  | %s\n", text.substr(start, end - start).c_str());
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
  }
  if (button == CORVANE_CMD_HELP || records.openedFiles.size() > opened) {
    if (records.openedFiles.size() == opened) std::printf("no file was opened\n");
    for (std::size_t i = opened; i < records.openedFiles.size(); ++i) {
      std::error_code ec;
      const bool exists = std::filesystem::exists(records.openedFiles[i], ec);
      std::printf("opens %s (%s)\n", records.openedFiles[i].c_str(),
                  exists ? "exists" : "no such file");
    }
  }
  if (!args.save.empty()) {
    SaveScene(host, session.GetScene(), *saved);
    std::printf("saved the scene to %s\n", args.save.c_str());
  }
  return 0;
}

}  // namespace

Command AddPressCommand(CLI::App& parent) {
  auto args = std::make_shared<PressArgs>();
  CLI::App* command =
      parent.add_subcommand("press", "press a button of the shader and report what it did");
  command->add_option("button", args->button, "setup, about or help")
      ->required()
      ->check(CLI::IsMember({"setup", "about", "help"}));
  AddSessionOptions(*command, args->session);
  command->add_option("--save", args->save, "write the changed scene to a scene file")
      ->type_name("FILE");
  command->footer("Example: corvane press setup --save scene-after.json");
  return {command, [args](const CommandContext& context) {
            args->session.plugin = context.plugin;
            return RunPress(*args);
          }};
}

}  // namespace corvane::cli
