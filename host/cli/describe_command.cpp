// corvane describe: the attribute editor as the host shows it for the shader.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "corvane/host/descriptions.h"
#include "params.h"
#include "session.h"

namespace corvane::cli {

namespace {

using json = nlohmann::ordered_json;

struct DescribeArgs {
  SessionArgs session;
  bool json = false;
};

json ControlJson(const host::EditorControl& control, const host::ParameterDef* def) {
  json out = {{"id", control.id},
              {"name", control.name},
              {"type", control.type},
              {"label", control.label},
              {"enabled", control.enabled}};
  if (def != nullptr) out["group"] = def->group;
  out["value"] = control.value != nullptr ? ValueToJson(*control.value) : json(nullptr);
  if (def != nullptr && control.value != nullptr && !def->choices.empty()) {
    if (const auto* number = std::get_if<host::Int32>(control.value)) {
      for (const host::ChoiceDef& choice : def->choices) {
        if (choice.value == *number) out["choice"] = choice.label;
      }
    }
  }
  return out;
}

int RunDescribe(const DescribeArgs& args) {
  Session session(args.session);
  host::PluginShader& shader = session.Shader();
  const host::EditorView view = host::ShowInEditor(shader);
  const host::DescriptionDef& description = session.Description();

  if (args.json) {
    json controls = json::array();
    for (const host::EditorControl& control : view.controls) {
      controls.push_back(ControlJson(control, description.Find(control.id)));
    }
    const json out = {{"shader", shader.name},
                      {"where", Describe(shader)},
                      {"described", view.described},
                      {"flags", view.flags},
                      {"controls", controls}};
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
  }

  std::printf("%s\n", Describe(shader).c_str());
  std::printf("GetDDescription answered %s, flags %u\n", view.described ? "true" : "false",
              view.flags);
  std::string group = "\x01";  // no group yet
  for (const host::EditorControl& control : view.controls) {
    const host::ParameterDef* def = description.Find(control.id);
    const std::string controlGroup = def != nullptr ? def->group : "";
    if (controlGroup != group) {
      group = controlGroup;
      std::printf("%s\n", group.empty() ? "(no group)" : group.c_str());
    }
    std::string value = "-";
    if (control.value != nullptr) {
      value = def != nullptr ? FormatValue(*def, *control.value)
                             : FormatValue(host::ParameterDef{}, *control.value);
    }
    std::printf("  %5d  %-27s %-16s %-8s %s\n", control.id, control.name.c_str(),
                control.label.c_str(), control.enabled ? "enabled" : "greyed", value.c_str());
  }
  return 0;
}

}  // namespace

Command AddDescribeCommand(CLI::App& parent) {
  auto args = std::make_shared<DescribeArgs>();
  CLI::App* command =
      parent.add_subcommand("describe", "show the attribute editor: IDs, labels, enabling, values");
  AddSessionOptions(*command, args->session);
  command->add_flag("--json", args->json, "print JSON for scripts");
  command->footer("Example: corvane describe --set CORVANE_COLOR_MODE=Radial --json");
  return {command, [args](const CommandContext& context) {
            args->session.plugin = context.plugin;
            return RunDescribe(*args);
          }};
}

}  // namespace corvane::cli
