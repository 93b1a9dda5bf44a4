// The software, the command line, the shader's parameters, the scene it reads and the render's
// choices, as texts of an image file.
#include "session/provenance.h"

#include <charconv>
#include <filesystem>

#include "corvane/host/host.h"
#include "corvane/host/shaders.h"
#include "corvane_version.h"
#include "scene/params.h"
#include "scene/scene_file.h"
#include "support/input_error.h"
#include "support/sha256.h"
#include "support/text.h"

namespace corvane::session {

namespace {

using json = nlohmann::ordered_json;

// An argument as a POSIX shell reads it back: as it is when plain, else in single quotes, or
// where it holds control bytes or bytes that are not UTF-8, in $'...' with those bytes as \xHH,
// so that the line stays printable UTF-8 and still gives the same argument.
std::string ShellQuoted(const std::string& argument) {
  // An empty argument is not plain: it has to appear as '' or the shell would drop it and shift
  // the ones after it.
  const bool plain =
      !argument.empty() && argument.find_first_not_of(
                               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "_-+=/.,:@%") == std::string::npos;
  if (plain) return argument;
  if (Printable(argument) == argument) {
    std::string quoted = "'";
    for (const char c : argument) {
      if (c == '\'') {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and the quoting opened again: it's becomes 'it'\''s'.
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    return quoted + "'";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "$'";
  std::string_view rest(argument);
  while (!rest.empty()) {
    const std::size_t length = Utf8SequenceLength(rest);
    const auto c = static_cast<unsigned char>(rest.front());
    // The characters U+0080 to U+009F are valid UTF-8 (C2 80 to C2 9F) but are control characters.
    // They are not copied as a sequence, so their bytes are written in hex.
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(rest[1]) < 0xA0;
    // Other multi-byte characters are copied whole; splitting them would turn readable text into
    // hex.
    if (length > 1 && !c1) {
      quoted.append(rest.substr(0, length));
      rest.remove_prefix(length);
      continue;
    }
    if (c == '\\' || c == '\'') {
      // Backslash and single quote have a meaning of their own inside $'...' and need a backslash
      // in front.
      quoted += {'\\', static_cast<char>(c)};
    } else if (c >= 0x20 && c < 0x7F) {
      quoted.push_back(static_cast<char>(c));
    } else {
      // The high four bits give the first digit and the low four the second, so a line break,
      // 0x0A, becomes \x0a.
      quoted += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    }
    rest.remove_prefix(1);
  }
  return quoted + "'";
}

// The entries of `container` that a scene file may set on a node of `type` (0: every entry, as
// for render settings, whose entries a scene file checks as it reads them).
json SettableEntries(const host::Container& container, host::Int32 type) {
  json entries = json::object();
  for (const auto& [id, entry] : container.Entries()) {
    // The same lookup that names the entries a scene file may set decides what is kept, so entries
    // it has no label for are left out.
    if (type == 0 || !scene::HostEntryLabel(type, id).empty()) {
      // JSON keys are strings, so entry 5300 is stored under "5300".
      entries[std::to_string(id)] = scene::ValueToJson(entry);
    }
  }
  return entries;
}

}  // namespace

std::string CommandLine(const std::vector<std::string>& arguments) {
  std::string line = "corvane";
  // The first argument is the program's own path. It is skipped, and the plain command name stands
  // in its place.
  for (std::size_t i = 1; i < arguments.size(); ++i) line += " " + ShellQuoted(arguments[i]);
  return line;
}

std::string ParameterLines(const host::Node& shader, const host::DescriptionDef& description) {
  std::string lines;
  for (const host::ParameterDef& def : description.parameters) {
    const host::Entry* value = shader.Data().Find(def.id);
    // Parameters without a stored value, or whose value has no text form to set it by, get no
    // line. The rest follow the order of the description.
    if (value == nullptr) continue;
    const std::string text = scene::FormatSetValue(def, *value);
    if (text.empty()) continue;
    lines += def.name + "=" + text + "\n";
  }
  return lines;
}

std::string RenderLines(const RenderRecord& record) {
  // Size, samples and channel are written in any case, the other lines only when they have a
  // value. ReadRenderLines refuses keys it does not know, so a new key has to be added there as
  // well.
  std::string lines = "size=" + record.size + "\n";
  if (!record.region.empty()) lines += "region=" + record.region + "\n";
  lines += "samples=" + std::to_string(record.samples) + "\n";
  lines += "channel=" + std::to_string(record.channel) + "\n";
  const auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) lines += std::string(key) + "=" + value + "\n";
  };
  add("transfer", record.transfer);
  add("ocio-config", record.ocioConfig);
  add("ocio-config-sha256", record.ocioSha256);
  add("display", record.display);
  add("view", record.view);
  add("colorspace", record.colorspace);
  add("scene", record.sceneFile);
  add("scene-sha256", record.sceneSha256);
  return lines;
}

RenderRecord ReadRenderLines(const std::string& text, const std::string& source) {
  RenderRecord record;
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its line break.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Blank lines are counted before they are skipped, so the number in an error matches the text.
    ++number;
    if (line.empty()) continue;
    const std::string where = source + " line " + std::to_string(number);
    // Only the first equals sign separates, so a value may contain more of them: "scene=a=b.json"
    // has the value "a=b.json".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      throw InputError(where + ": expected KEY=VALUE, not " + QuotedExcerpt(line));
    }
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    const auto whole = [&](int& field) {
      const auto [stop, ec] = std::from_chars(value.data(), value.data() + value.size(), field);
      // The number must fill the whole value: "16x", an empty value and one too large for an int
      // are all refused.
      if (value.empty() || ec != std::errc() || stop != value.data() + value.size()) {
        std::string message = where;
        message += ": " + key + " is not a whole number: " + QuotedExcerpt(value);
        throw InputError(message);
      }
    };
    // Text keys map straight to their field in the record. Null leaves the two numeric keys and
    // the unknown ones to the branches below; a repeated key overwrites the earlier value.
    std::string* field = key == "size"                 ? &record.size
                         : key == "region"             ? &record.region
                         : key == "transfer"           ? &record.transfer
                         : key == "ocio-config"        ? &record.ocioConfig
                         : key == "ocio-config-sha256" ? &record.ocioSha256
                         : key == "display"            ? &record.display
                         : key == "view"               ? &record.view
                         : key == "colorspace"         ? &record.colorspace
                         : key == "scene"              ? &record.sceneFile
                         : key == "scene-sha256"       ? &record.sceneSha256
                                                       : nullptr;
    if (field != nullptr) {
      *field = value;
    } else if (key == "samples") {
      whole(record.samples);
    } else if (key == "channel") {
      whole(record.channel);
    } else {
      throw InputError(where + ": unknown key " + QuotedExcerpt(key));
    }
  }
  // Size is the one required key. Other missing keys leave the record's initial values in place.
  if (record.size.empty()) throw InputError(source + ": no size=WIDTHxHEIGHT line");
  return record;
}

void RecordDisplay(const formats::DisplayTransform& display, RenderRecord& record) {
  const formats::ColourConfig& config = display.Config();
  // Either the transfer name or the display and view are filled in, depending on the kind of
  // transform. The config is recorded separately, since a built-in transfer can be used together
  // with one; RecordedDisplay tells the cases apart by which fields are empty.
  record.transfer = display.IsOcio() ? "" : formats::TransferName(display.BuiltIn());
  record.display = display.IsOcio() ? display.Display() : "";
  record.view = display.IsOcio() ? display.View() : "";
  // The path is made absolute so that it still leads to the config from another working directory.
  record.ocioConfig = config.IsOcio() ? std::filesystem::absolute(config.Path()).string() : "";
  record.ocioSha256 = config.Sha256();
  record.colorspace = config.Colorspace();
}

formats::DisplayTransform RecordedDisplay(const RenderRecord& record) {
  // Without a config the transform is a built-in one, with sRGB where no transfer was recorded.
  if (record.ocioConfig.empty()) {
    return formats::DisplayTransform(
        formats::TransferFor(record.transfer.empty() ? "srgb" : record.transfer));
  }
  std::error_code ec;
  if (!std::filesystem::exists(record.ocioConfig, ec)) {
    throw InputError("the OpenColorIO config " + record.ocioConfig + " it was made with is gone");
  }
  const formats::ColourConfig config =
      formats::ColourConfig::Load(record.ocioConfig, record.colorspace);
  // The path alone does not prove that the config is the same, so its hash is compared too. A
  // record without a hash skips this check.
  if (!record.ocioSha256.empty() && config.Sha256() != record.ocioSha256) {
    throw InputError("the OpenColorIO config " + record.ocioConfig +
                     " has changed since (SHA-256 " + config.Sha256() + ", not " +
                     record.ocioSha256 + ")");
  }
  // A transfer recorded beside a config means that the built-in transform was used with that
  // config, so display and view are empty and must not be asked for.
  if (!record.transfer.empty()) return config.BuiltIn(formats::TransferFor(record.transfer));
  return config.Transform(record.display, record.view);
}

json PixelScene(host::Host& host, host::Node& shader) {
  // The entry has only the shader's name, type and channels. Its parameters are not repeated here,
  // as Provenance stores them under a key of their own.
  json entry = json::object();
  if (!shader.name.empty()) entry["name"] = shader.name;
  entry["type"] = "corvane";
  json document = json::object();
  host::Node* settings = host.RenderSettings(shader.GetDocument());
  // Null records that the document had no render settings at all, as opposed to {} for settings
  // without entries.
  document["renderSettings"] =
      settings != nullptr ? SettableEntries(settings->Data(), 0) : json(nullptr);
  auto* material = dynamic_cast<host::Material*>(shader.GetMainOwner());
  if (material == nullptr) {
    // A shader outside a material is listed directly in the document, where there are no channels
    // to record.
    document["shaders"] = json::array({entry});
  } else {
    json channels = json::array();
    for (host::Int32 n = 1; n <= host::kChannelCount; ++n) {
      // One shader can be linked to several channels, so the numbers are collected in an array: in
      // channels 1 and 7 it gives [1, 7].
      if (material->GetChannel(n) != nullptr && material->ChannelShader(n) == &shader) {
        channels.push_back(n);
      }
    }
    // A shader that belongs to the material but sits in none of its channels gets no "channel"
    // key.
    if (!channels.empty()) entry["channel"] = channels;
    json out = json::object();
    if (!material->name.empty()) out["name"] = material->name;
    const bool standard = material->Type() == sdk::kStandardMaterialType;
    out["type"] = standard ? "standard" : "plain";
    // Entry labels are looked up by node type, and only the standard material's entries are
    // recorded.
    if (standard) out["parameters"] = SettableEntries(material->Data(), material->Type());
    out["shaders"] = json::array({entry});
    document["materials"] = json::array({out});
  }
  return {{"documents", json::array({document})}};
}

formats::Metadata Provenance(const std::vector<std::string>& arguments, host::Host& host,
                             host::Node& shader, const host::DescriptionDef& description,
                             const RenderRecord& record) {
  // Besides the software version, the texts hold the command line and, apart from it, the
  // parameters, render choices and scene entries as they stand now, so values that came from a
  // scene file are recorded too.
  return {{kSoftwareKey, std::string("Corvane ") + CORVANE_VERSION},
          {kCommandKey, CommandLine(arguments)},
          {kParametersKey, ParameterLines(shader, description)},
          {kRenderKey, RenderLines(record)},
          {kSceneKey, PixelScene(host, shader).dump()}};
}

}  // namespace corvane::session
