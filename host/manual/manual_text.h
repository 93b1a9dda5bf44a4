// The help document's prose as people write it (host/manual/corvaneshader.md): sections under
// headings, paragraphs, and a few lines that say which pictures to make. Everything a control says
// about itself (label, type, default, range, choices) comes from the description instead.
//
//   # overview                      the first page; also "# greyed" and "# group GROUP"
//   ## CORVANE_RING1_WIDTH          one control of the group above, by its parameter name
//   with: CORVANE_RING3_ENABLE=true the swatches' setting besides the control (repeatable)
//   values: 0, 0.25, 0.5            the swatches' values, in place of five across the range
//   gradient: Fire = 0:#000000,...  one swatch per line, for the gradient
//   channel: 7                      the channel code the swatches are sampled with
//   pictures: none                  no swatches, for a control the pattern does not show
//   situation: Caption | NAME=VALUE; NAME=VALUE; in channel 7; other engine
//   style: font.body: DejaVu Sans 10   one key of the style file (style.h), anywhere
//
// Paragraphs are separated by blank lines; a line starting "- " is a list item. Inline, **bold**,
// *italic* and `code` mark text up, and {CORVANE_NAME} stands for that control's label.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/embedded_file.h"

namespace corvane::manual {

struct ManualControlText {
  std::string name;  // the parameter's name
  std::vector<std::string> paragraphs;
  std::vector<std::string> with;    // NAME=VALUE
  std::vector<std::string> values;  // as --set reads them; empty: across the range
  struct Gradient {
    std::string caption;
    std::string knots;  // as --set reads a gradient; empty: the shader's own
  };
  std::vector<Gradient> gradients;
  int channel = 0;
  bool pictures = true;
  int line = 0;  // where its heading is, for messages
};

struct ManualSituation {
  std::string caption;
  std::vector<std::string> sets;  // NAME=VALUE
  bool inChannel7 = false;
  bool otherEngine = false;
};

struct ManualSection {
  std::string key;    // "overview", "greyed", or "group" for a group of the editor
  std::string group;  // the group's name in the description
  std::vector<std::string> paragraphs;
  std::vector<ManualControlText> controls;
  std::vector<ManualSituation> situations;
  int line = 0;
};

struct ManualText {
  std::string title;
  struct StyleLine {
    std::string setting;  // "key: value" of the style file
    int line = 0;
  };
  std::vector<StyleLine> style;
  std::vector<ManualSection> sections;

  const ManualSection* Find(std::string_view key, std::string_view group = {}) const;
  const ManualControlText* FindControl(std::string_view name) const;
};

// Reads the text; a line it cannot place fails with an InputError naming `source` and the line.
ManualText ParseManualText(std::string_view text, const std::string& source);

// The manual's files as built into the command (generated at build time), and its prose among
// them.
std::span<const EmbeddedFile> ManualFiles();
std::string_view BuiltInManualText();

}  // namespace corvane::manual
