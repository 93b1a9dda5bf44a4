// The help document as it is made: the prose read, the plug-in booted, everything it shows
// rendered and put into words once (document.cpp), then laid out in passes (document_pages.cpp).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "corvane/host/descriptions.h"
#include "corvane/host/host.h"
#include "corvane/host/shaders.h"
#include "manual/layout.h"
#include "manual/manual.h"
#include "manual/manual_text.h"
#include "manual/pictures.h"
#include "manual/plot.h"
#include "manual/style.h"
#include "scene/scene_file.h"

namespace corvane::manual {

using json = nlohmann::ordered_json;

struct Swatch {
  Surface image;
  std::string caption;
  Surface strip;      // a gradient's colours, for the gradient's swatches
  std::string knots;  // the gradient's knots in words
};

struct ControlContent {
  const json* control = nullptr;
  const ManualControlText* text = nullptr;
  std::string label;
  std::string facts;
  Rich prose;
  std::vector<Swatch> swatches;
  std::vector<RingCurve> curves;  // a plot when there are some
  std::string note;               // under the swatches
};

struct GroupContent {
  std::string name;
  std::vector<Rich> paragraphs;
  std::vector<ControlContent> controls;
};

// A channel of a material with its shader, and a small render of it.
struct ChannelRow {
  host::Int32 channel = 0;
  std::string what;
  Surface image;
};

struct SetupContent {
  std::string intro;
  std::vector<ChannelRow> before;
  std::vector<ChannelRow> after;
  std::string written;
};

struct SituationRow {
  Rich caption;
  std::string markup;
};

struct RecipeContent {
  std::string title;
  std::vector<Rich> paragraphs;
  std::vector<std::string> sets;
  Surface image;
};

class Document {
 public:
  Document(const ManualOptions& options, ManualStats& stats);

  // Renders and words everything, then lays it out into `path`.
  void Write(const std::string& path);

 private:
  // document.cpp: facts, checks and content.
  static Style ReadStyle(const ManualOptions& options, const ManualText& text);
  std::vector<std::string> Groups() const;
  std::vector<const json*> ControlsOf(const std::string& group) const;
  const json* Control(const std::string& name) const;
  void CheckText() const;
  std::string Expand(const std::string& text, int line) const;
  Rich Prose(const std::vector<std::string>& paragraphs, int line) const;
  std::vector<Rich> Paragraphs(const std::vector<std::string>& paragraphs, int line) const;
  std::string Version();
  void Apply(host::Node& shader, const std::string& assignment) const;
  std::string Label(const std::string& name) const { return labels_.at(name); }
  std::string ValueCaption(const host::ParameterDef& def, const std::string& value) const;
  std::vector<std::string> SwatchValues(const json& control, const ManualControlText& text) const;
  std::vector<Swatch> Swatches(const json& control, const ManualControlText& text,
                               std::vector<RingCurve>& curves);
  void CheckSwatches(const ManualControlText& text, const std::vector<Swatch>& swatches);
  std::string SwatchNote(const ManualControlText& text) const;
  void Prepare();
  ControlContent PrepareControl(const json& control, const ManualControlText& text);
  std::vector<ChannelRow> Channels(host::Material& material, const std::vector<host::Int32>& wanted,
                                   const host::Node& pressed);
  void PrepareSetup(const ManualControlText& text);
  void PrepareSituations(const ManualSection& section);
  void PrepareRecipes(const ManualSection& section);

  // document_pages.cpp: the layout.
  void Lay(Pages& pages);
  void LayOverview(Pages& pages);
  void LayContents(Pages& pages);
  void LaySection(Pages& pages, const std::string& anchor, const std::string& title,
                  const std::vector<Rich>& paragraphs);
  void LayGroup(Pages& pages, const GroupContent& group);
  std::vector<Piece> ControlPieces(Pages& pages, const ControlContent& control, int outline);
  std::vector<Piece> SetupPieces(Pages& pages);
  std::vector<Piece> AboutPieces(Pages& pages);
  void LayGreyed(Pages& pages);
  void LayRecipes(Pages& pages);

  const ManualOptions& options_;
  ManualStats& stats_;
  ManualText text_;
  Style style_;
  host::Host host_;
  Pictures pictures_{host_, options_, stats_};
  const host::DescriptionDef* description_ = nullptr;
  std::string name_;
  std::string title_;
  scene::Scene plain_;
  host::PluginShader* shader_ = nullptr;
  host::Container defaults_;
  json described_;
  std::map<std::string, std::string> labels_;
  std::map<std::string, std::string> radialLabels_;
  std::map<std::string, std::string> rowOwners_;  // a row's pixels, by the control showing them
  std::string version_;
  std::string about_;
  std::string helpFile_;
  std::string quickstartTitle_;
  std::string greyedTitle_;
  std::string recipesTitle_;

  // What the pages show, made once for every pass.
  Surface overview_;
  std::vector<Rich> overviewText_;
  std::vector<Rich> quickstart_;
  std::vector<GroupContent> groups_;
  SetupContent setup_;
  std::vector<Rich> greyedText_;
  std::vector<SituationRow> situations_;
  std::vector<Rich> recipesText_;
  std::vector<RecipeContent> recipes_;
};

}  // namespace corvane::manual
