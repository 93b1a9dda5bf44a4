// Reading the help document's prose.
#include "manual/manual_text.h"

#include <charconv>

#include "support/embedded_file.h"
#include "support/input_error.h"

namespace corvane::manual {

namespace {

// Turns the prose file into a ManualText, one line at a time. ParseManualText cuts the text into
// numbered lines and feeds them to a Reader, which sorts each into a heading, a "key: value"
// option or prose, and collects prose until something ends the paragraph. Pointers to the open
// section, control and recipe decide where a paragraph or option lands, so pending prose is
// flushed before they move. Malformed input throws an InputError naming source and line. The two
// lookups at the end search the finished result.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Parts are trimmed and empty ones dropped: "a, ,b," split at ',' gives "a" and "b". The loop ends
// because the last part sets `start` to one past the size.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    const std::string_view part = Trim(text.substr(start, end - start));
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Matches the whole name exactly. Null means "not a place", which Option() takes as a control
// setting instead; the pointer stays valid because the table is static.
const Place* PlaceNamed(std::string_view name) {
  static constexpr struct {
    const char* name;
    Place place;
  } kPlaces[] = {
      {"in channel 7", Place::kChannel7},
      {"in a layer shader", Place::kLayer},
      {"second in a layer shader", Place::kSecondInLayer},
      {"in a folder", Place::kFolder},
      {"other engine", Place::kOtherEngine},
  };
  for (const auto& place : kPlaces) {
    if (name == place.name) return &place.place;
  }
  return nullptr;
}

class Reader {
 public:
  explicit Reader(std::string source) : source_(std::move(source)) {}

  void Line(std::string_view raw, int number) {
    line_ = number;
    const std::string_view line = Trim(raw);
    // Returns before the blank-line test, so an open paragraph carries on across the note.
    if (StartsWith(line, "<!--")) return;  // a note for whoever edits the file
    if (line.empty()) {
      EndParagraph();
      return;
    }
    if (StartsWith(line, "## ")) return Control(Trim(line.substr(3)));
    if (StartsWith(line, "# ")) return Section(Trim(line.substr(2)));
    if (Option(line)) return;
    if (section_ == nullptr) Fail("text before the first heading");
    // A list item is a paragraph of its own; other lines join the paragraph they continue.
    if (StartsWith(line, "- ")) EndParagraph();
    // Wrapped lines are joined by one space: "- one" followed by "two" becomes "- one two", with
    // the dash kept in the text.
    if (!paragraph_.empty()) paragraph_ += ' ';
    paragraph_ += line;
  }

  ManualText Finish() {
    // The last paragraph may have no blank line after it to end it.
    EndParagraph();
    if (text_.title.empty()) Fail("no \"title:\" line");
    return std::move(text_);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw InputError(source_ + ":" + std::to_string(line_) + ": " + what);
  }

  // The innermost open target wins: control, then recipe, then the section itself.
  std::vector<std::string>& Paragraphs() {
    if (section_ == nullptr) Fail("text before the first heading");
    if (control_ != nullptr) return control_->paragraphs;
    if (recipe_ != nullptr) return recipe_->paragraphs;
    return section_->paragraphs;
  }

  // The target is looked up only now, not when the paragraph began, so callers must run this
  // before they change section_, control_ or recipe_.
  void EndParagraph() {
    if (paragraph_.empty()) return;
    std::string text = std::move(paragraph_);
    paragraph_.clear();
    Paragraphs().push_back(std::move(text));
  }

  void Section(std::string_view heading) {
    EndParagraph();
    ManualSection section;
    section.line = line_;
    // "group Film Look" gives the key "group" and the rest "Film Look". With no space the key is
    // the whole heading and the rest is empty, which a group does not accept.
    const std::string_view key = heading.substr(0, heading.find(' '));
    const std::string_view rest =
        key.size() < heading.size() ? Trim(heading.substr(key.size())) : std::string_view();
    if (key == "overview" || key == "quickstart" || key == "greyed" || key == "recipes") {
      section.key = std::string(key);
      section.title = std::string(rest);
    } else if (key == "group" && !rest.empty()) {
      section.key = "group";
      section.group = std::string(rest);
    } else {
      Fail("unknown section \"" + std::string(heading) +
           "\" (expected overview, quickstart, greyed, recipes or group NAME)");
    }
    text_.sections.push_back(std::move(section));
    // The push may have moved the earlier sections, so all three pointers are renewed or cleared
    // here; a control or recipe left over would also draw in this section's prose.
    section_ = &text_.sections.back();
    control_ = nullptr;
    recipe_ = nullptr;
  }

  void Control(std::string_view name) {
    EndParagraph();
    if (section_ == nullptr || section_->key != "group") Fail("a control outside a group");
    ManualControlText control;
    control.name = std::string(name);
    control.line = line_;
    section_->controls.push_back(std::move(control));
    // Taken afresh after each push, since growth of the vector moves the controls.
    control_ = &section_->controls.back();
  }

  // "key: value" lines that say what to draw. False for a line of prose.
  bool Option(std::string_view line) {
    // Splits at the first ": " only, so "title: A: B" has the value "A: B". An unknown key, as in
    // "Note: this", makes the line ordinary prose.
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 2));
    if (key == "title") {
      text_.title = std::string(value);
      return true;
    }
    if (key == "style") {
      text_.style.push_back({std::string(value), line_});
      return true;
    }
    if (key == "situation") {
      if (section_ == nullptr || section_->key != "greyed") Fail("a situation outside \"greyed\"");
      EndParagraph();
      // "Off | in a folder; x=1" gives the caption "Off", the place kFolder and the set "x=1".
      // Without a bar the whole value is the caption; of several places the last one counts.
      const std::size_t bar = value.find('|');
      ManualSituation situation;
      situation.caption = std::string(Trim(value.substr(0, bar)));
      if (bar != std::string_view::npos) {
        for (const std::string& part : Split(value.substr(bar + 1), ';')) {
          if (const Place* place = PlaceNamed(part)) {
            situation.place = *place;
          } else {
            situation.sets.push_back(part);
          }
        }
      }
      section_->situations.push_back(std::move(situation));
      return true;
    }
    if (key == "recipe" || key == "set") {
      if (section_ == nullptr || section_->key != "recipes") {
        Fail("\"" + std::string(key) + ":\" outside \"recipes\"");
      }
      // Must come before recipe_ moves, so that the prose so far stays with the previous recipe.
      EndParagraph();
      if (key == "recipe") {
        section_->recipes.push_back({std::string(value), {}, {}, line_});
        recipe_ = &section_->recipes.back();
      } else {
        if (recipe_ == nullptr) Fail("\"set:\" before the first \"recipe:\"");
        recipe_->sets.emplace_back(value);
      }
      return true;
    }
    // The remaining keys all describe the open control; anything else goes back to Line() as
    // prose.
    if (key != "with" && key != "values" && key != "gradient" && key != "channel" &&
        key != "pictures" && key != "plot" && key != "flat") {
      return false;
    }
    if (control_ == nullptr) Fail("\"" + std::string(key) + ":\" outside a control");
    EndParagraph();
    if (key == "with") {
      control_->with.emplace_back(value);
    } else if (key == "pictures") {
      if (value != "none") Fail("pictures: expected none");
      control_->pictures = false;
    } else if (key == "plot") {
      if (value != "rings") Fail("plot: expected rings");
      control_->plot = true;
    } else if (key == "flat") {
      if (value.empty()) Fail("flat: expected why a picture of one colour is meant");
      control_->flat = std::string(value);
    } else if (key == "values") {
      // A second "values:" line replaces the first, whereas "with:" and "gradient:" lines add up.
      control_->values = Split(value, ',');
    } else if (key == "gradient") {
      // Without '=' the whole value becomes the first part and the second stays empty.
      const std::size_t equals = value.find('=');
      control_->gradients.push_back({std::string(Trim(value.substr(0, equals))),
                                     equals == std::string_view::npos
                                         ? std::string()
                                         : std::string(Trim(value.substr(equals + 1)))});
    } else {
      int channel = -1;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), channel);
      // The number must use up the whole value: "7" passes, while "7a" stops early and "16" is out
      // of range.
      if (ec != std::errc() || end != value.data() + value.size() || channel < 0 || channel > 15) {
        Fail("channel: expected a channel code from 0 to 15");
      }
      control_->channel = channel;
    }
    return true;
  }

  std::string source_;
  ManualText text_;
  // These point into text_, and null means none is open.
  ManualSection* section_ = nullptr;
  ManualControlText* control_ = nullptr;
  ManualRecipe* recipe_ = nullptr;
  std::string paragraph_;
  int line_ = 0;
};

}  // namespace

// Both key and group must match; sections other than groups have an empty group. The first match
// wins, and the pointer lasts only while `sections` is unchanged.
const ManualSection* ManualText::Find(std::string_view key, std::string_view group) const {
  for (const ManualSection& section : sections) {
    if (section.key == key && section.group == group) return &section;
  }
  return nullptr;
}

// Looks through every section in file order, so the first of two controls with the same name is
// found.
const ManualControlText* ManualText::FindControl(std::string_view name) const {
  for (const ManualSection& section : sections) {
    for (const ManualControlText& control : section.controls) {
      if (control.name == name) return &control;
    }
  }
  return nullptr;
}

// Lines count from 1. A final line without a newline is still read, and a newline at the very end
// adds no empty line.
ManualText ParseManualText(std::string_view text, const std::string& source) {
  Reader reader(source);
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    reader.Line(text.substr(start, end - start), ++number);
    start = end + 1;
  }
  return reader.Finish();
}

std::string_view BuiltInManualText() {
  // The build embeds the prose file, so it is always there.
  return FindEmbeddedFile(ManualFiles(), "/corvaneshader.md")->data;
}

}  // namespace corvane::manual
