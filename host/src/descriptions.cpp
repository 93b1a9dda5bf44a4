// The description library and the attribute editor's view of a shader.
#include "corvane/host/descriptions.h"

#include "corvane/host/host.h"
#include "libraries.h"

namespace corvane::host {

namespace {

using sdk::ParamId;
using sdk::ParamPath;

// A data type of 0 on either side matches every type, and the creator isn't compared. The relation
// is therefore not transitive: type 0 matches both 5 and 7, yet 5 doesn't match 7.
bool SameLevel(const ParamId& a, const ParamId& b) {
  return a.id == b.id && (a.dtype == 0 || b.dtype == 0 || a.dtype == b.dtype);
}

Description* D(sdk::HDescription* d) { return FromHandle(d); }
const Description* D(const sdk::HDescription* d) { return reinterpret_cast<const Description*>(d); }

// The path a host names a parameter of `definition` by.
ParamPath PathOf(const DescriptionDef* definition, Int32 id) {
  // An unknown id still gets a path, with data type 0. IsPartOf treats that as a wildcard, while
  // Description::Parameter compares the type exactly.
  const ParameterDef* parameter = definition != nullptr ? definition->Find(id) : nullptr;
  return sdk::OneLevel(id, parameter != nullptr ? parameter->TypeCode() : 0, 0);
}

}  // namespace

// ---- Description -------------------------------------------------------------------------------

bool Description::Load(const Host& host, Int32 nodeType) {
  const DescriptionDef* definition = host.FindDescription(nodeType);
  if (definition == nullptr) return false;
  // Loading the same type again keeps the records as they are, so changes made to them through
  // Parameter survive a repeated call.
  if (definition == definition_ && nodeType == nodeType_) return true;
  definition_ = definition;
  nodeType_ = nodeType;
  records_.clear();
  for (const ParameterDef& parameter : definition->parameters) {
    // Dropped ids outlive the clearing of the records, so a parameter dropped earlier stays out
    // after another type is loaded.
    if (dropped_.count(parameter.id) != 0) continue;
    Container record;
    record.Set(sdk::kDescriptionLabel, parameter.label);
    records_.emplace_back(parameter.id, std::move(record));
  }
  return true;
}

// The result points into records_, so don't keep it across a Load that rebuilds the list or a
// DropRecord.
Container* Description::Parameter(Int32 id) {
  for (auto& [recordId, record] : records_) {
    if (recordId == id) return &record;
  }
  return nullptr;
}

// Stricter than IsPartOf: the path must have exactly one level, the defined data type and creator
// 0. A parameter that is defined but dropped passes these checks and still yields null from the
// lookup by id.
Container* Description::Parameter(const sdk::ParamPath& id) {
  if (id.depth != 1 || definition_ == nullptr) return nullptr;
  const ParamId& level = id.level[0];
  const ParameterDef* parameter = definition_->Find(level.id);
  if (parameter == nullptr || level.dtype != parameter->TypeCode() || level.creator != 0) {
    return nullptr;
  }
  return Parameter(level.id);
}

std::string Description::Label(Int32 id) const {
  for (const auto& [recordId, record] : records_) {
    if (recordId == id) return record.GetString(sdk::kDescriptionLabel);
  }
  return {};
}

// The id is remembered even if no record exists yet, so dropping works before Load as well as
// after it.
void Description::DropRecord(Int32 id) {
  dropped_.insert(id);
  std::erase_if(records_, [id](const auto& record) { return record.first == id; });
}

// A prefix test: a path of levels 10, 2 is part of the path 10, but 10 is not part of 10, 2. Equal
// paths count as part of each other. The depth limits are checked first because they bound the
// reads of the level array.
bool IsPartOf(const sdk::ParamPath& id, const sdk::ParamPath& of) {
  if (of.depth < 1 || of.depth > id.depth || id.depth > 3) return false;
  for (Int32 i = 0; i < of.depth; ++i) {
    if (!SameLevel(id.level[i], of.level[i])) return false;
  }
  return true;
}

// ---- The library -------------------------------------------------------------------------------

const sdk::DescriptionLibrary& DescriptionLibraryTable() {
  static const sdk::DescriptionLibrary table = {
      sizeof(sdk::DescriptionLibrary),
      [](sdk::HDescription* d, Int32 nodeType) noexcept {
        // These entries are noexcept, so an exception leaving one would end the process; the work
        // runs inside Contained, with false as the fallback here.
        return Contained(false,
                         [&] { return d != nullptr && D(d)->Load(Host::Current(), nodeType); });
      },
      [](const sdk::HDescription* d) noexcept -> const ParamPath* {
        if (d == nullptr || !D(d)->Single()) return nullptr;
        return &*D(d)->Single();
      },
      [](sdk::HDescription* d, const ParamPath* id) noexcept -> sdk::HContainer* {
        if (d == nullptr || id == nullptr) return nullptr;
        return Contained<sdk::HContainer*>(
            nullptr, [&] { return reinterpret_cast<sdk::HContainer*>(D(d)->Parameter(*id)); });
      },
      [](const ParamPath* id, const ParamPath* of) noexcept {
        return id != nullptr && of != nullptr && IsPartOf(*id, *of);
      },
      [](const sdk::CommandRecord* command) noexcept {
        // Only the first level's id is reported; 0 stands for a null command or an empty path.
        return command != nullptr && command->id.depth > 0 ? command->id.level[0].id : 0;
      },
  };
  return table;
}

// ---- The editor --------------------------------------------------------------------------------

EditorView ShowInEditor(PluginShader& shader) {
  EditorView view;
  Description description;
  // The shader fills a local description, whose records then decide the labels below. A false
  // result is only recorded in the view: the controls are listed regardless.
  view.described = shader.GetDDescription(ToHandle(&description), &view.flags);

  const DescriptionDef* definition = shader.GetHost().FindDescription(shader.Type());
  if (definition == nullptr) return view;
  for (const ParameterDef& parameter : definition->parameters) {
    EditorControl control;
    control.id = parameter.id;
    control.name = parameter.name;
    control.type = parameter.type;
    control.group = parameter.group;
    // A parameter without a record, whether dropped or never loaded, falls back to the defined
    // label. A record whose label is empty keeps the empty one.
    control.label = description.Parameter(parameter.id) != nullptr ? description.Label(parameter.id)
                                                                   : parameter.label;
    control.enabled = shader.GetDEnabling(PathOf(definition, parameter.id));
    control.value = parameter.type == "button" ? nullptr : shader.Data().Find(parameter.id);
    view.controls.push_back(std::move(control));
  }
  return view;
}

// The press travels as a message holding the parameter's path, and the result is the shader's own
// answer. The command is a local, so its address is good only during the call.
bool PressButton(PluginShader& shader, Int32 id) {
  sdk::CommandRecord command;
  command.id = PathOf(shader.GetHost().FindDescription(shader.Type()), id);
  return shader.Message(sdk::kMsgDescriptionCommand, &command);
}

}  // namespace corvane::host
