// The help document's prose as people write it (host/manual/corvaneshader.md): sections under
// headings, paragraphs, and a few lines that say which pictures to make. Everything a control says
// about itself (label, type, default, range, choices) comes from the description instead.
//
//   # overview                      the first page; also "# quickstart", "# greyed", "# recipes",
//                                   each with the heading to show after it
//   # group GROUP                   a group of the editor, by its name in the description
//   ## CORVANE_RING1_WIDTH          one control of the group above, by its parameter name
//   with: CORVANE_RING3_ENABLE=true the swatches' setting besides the control (repeatable)
//   values: 0, 0.25, 0.5            the swatches' values, in place of five across the range
//   gradient: Fire = 0:#000000,...  one swatch per line, for the gradient
//   channel: 7                      the channel code the swatches are sampled with
//   pictures: none                  no swatches, for a control the pattern does not show
//   plot: rings                     a plot of the ring value against the distance from the centre
//   flat: why                       a swatch of one colour is meant (the reason is printed)
//   situation: Caption | NAME=VALUE; NAME=VALUE; PLACE   (in "# greyed"), where PLACE is one of
//              in channel 7, in a layer shader, second in a layer shader, in a folder,
//              other engine
//   recipe: Wood grain              (in "# recipes") a recipe: its "set:" lines and its prose
//   set: CORVANE_RING_SCALE=2       one setting of the recipe, as --set takes it
//   style: font.body: DejaVu Sans 10   one key of the style file (style.h), anywhere
//
// Paragraphs are separated by blank lines; a line starting "- " is a list item. Inline, **bold**,
// *italic* and `code` mark text up, {CORVANE_NAME} stands for that control's label (a link to it)
// and {CORVANE_NAME=VALUE} for the label of that choice.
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
  bool plot = false;
  std::string flat;  // why a swatch of one colour is meant; empty: none may be
  int line = 0;      // where its heading is, for messages
};

// Where the shader sits in a situation of "# greyed".
enum class Place {
  kChannel1,       // channel 1 of a standard material
  kChannel7,       // channel 7 itself
  kLayer,          // a layer shader in channel 7, after a colour shader
  kSecondInLayer,  // a layer shader in channel 7, after another Corvane shader
  kFolder,         // a folder layer of a layer shader in channel 7
  kOtherEngine,    // channel 1, with another render engine
};

struct ManualSituation {
  std::string caption;
  std::vector<std::string> sets;  // NAME=VALUE
  Place place = Place::kChannel1;
};

struct ManualRecipe {
  std::string title;
  std::vector<std::string> sets;  // NAME=VALUE
  std::vector<std::string> paragraphs;
  int line = 0;
};

struct ManualSection {
  std::string key;    // "overview", "quickstart", "greyed", "recipes", or "group"
  std::string group;  // the group's name in the description
  std::string title;  // the heading shown, after the key ("# quickstart Quick start")
  std::vector<std::string> paragraphs;
  std::vector<ManualControlText> controls;
  std::vector<ManualSituation> situations;
  std::vector<ManualRecipe> recipes;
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
