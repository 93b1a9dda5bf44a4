// Reading the help document's style file.
#include "manual/style.h"

#include <charconv>
#include <set>
#include <variant>

#include "manual/manual_text.h"
#include "support/embedded_file.h"
#include "support/input_error.h"

namespace corvane::manual {

namespace {

// Ties a key's name to the Style member it sets. The member's type picks the rule Apply reads the
// value by, so a new setting of these types needs only a row in kKeys, and ParseStyle then
// requires it in the file.
struct Key {
  const char* name;
  std::variant<double Style::*, int Style::*, std::string Style::*> field;
};

constexpr Key kKeys[] = {
    {"page.width", &Style::pageWidth},
    {"page.height", &Style::pageHeight},
    {"margin.left", &Style::marginLeft},
    {"margin.right", &Style::marginRight},
    {"margin.top", &Style::marginTop},
    {"margin.bottom", &Style::marginBottom},
    {"footer.rule", &Style::footerRule},
    {"footer.text", &Style::footerText},
    {"swatch.columns", &Style::swatchColumns},
    {"swatch.gap", &Style::swatchGap},
    {"picture.overview", &Style::overviewSize},
    {"picture.strip", &Style::stripHeight},
    {"picture.channel", &Style::channelSwatch},
    {"picture.recipe", &Style::recipeSize},
    {"plot.height", &Style::plotHeight},
    {"list.indent", &Style::bulletIndent},
    {"font.body", &Style::fontBody},
    {"font.small", &Style::fontSmall},
    {"font.caption", &Style::fontCaption},
    {"font.mono", &Style::fontMono},
    {"font.code", &Style::fontCode},
    {"font.control-title", &Style::fontControlTitle},
    {"font.group-title", &Style::fontGroupTitle},
    {"font.document-title", &Style::fontDocumentTitle},
    {"font.mono-family", &Style::monoFamily},
    {"grey.facts", &Style::greyFacts},
    {"grey.caption", &Style::greyCaption},
    {"grey.quiet", &Style::greyQuiet},
    {"grey.frame", &Style::greyFrame},
    {"grey.rule", &Style::greyRule},
    {"grey.table-rule", &Style::greyTableRule},
    {"grey.box", &Style::greyBox},
    {"colour.link", &Style::linkColour},
    {"colour.plot", &Style::plotColours},
};

// Returns a view into the same text, empty when there is only white space. Carriage returns count
// as white space, so files with Windows line ends read the same.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The number must use up the whole text: "12" reads, while "12pt" and an empty value fail.
template <typename T>
bool ReadNumber(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Sets one key; returns its name.
std::string Apply(Style& style, std::string_view line, const std::string& where) {
  // Only the first colon splits the line, so a value may contain more of them.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    throw InputError(where + ": expected \"key: value\"");
  }
  const std::string_view name = Trim(line.substr(0, colon));
  const std::string_view value = Trim(line.substr(colon + 1));
  for (const Key& key : kKeys) {
    if (name != key.name) continue;
    if (const auto* number = std::get_if<double Style::*>(&key.field)) {
      double read = 0.0;
      if (!ReadNumber(value, read) || read < 0.0) {
        throw InputError(where + ": " + std::string(name) + ": expected a number of at least 0");
      }
      style.*(*number) = read;
    } else if (const auto* count = std::get_if<int Style::*>(&key.field)) {
      int read = 0;
      // At least one column is required because SwatchSize divides by this count.
      if (!ReadNumber(value, read) || read < 1 || read > 12) {
        throw InputError(where + ": " + std::string(name) +
                         ": expected a whole number from 1 to 12");
      }
      style.*(*count) = read;
    } else {
      // Text is only checked for being present; font names and colours are stored as written.
      if (value.empty()) throw InputError(where + ": " + std::string(name) + ": expected a value");
      style.*std::get<std::string Style::*>(key.field) = std::string(value);
    }
    return std::string(name);
  }
  throw InputError(where + ": unknown style key \"" + std::string(name) + "\"");
}

}  // namespace

void ApplyStyleLine(Style& style, std::string_view line, const std::string& where) {
  Apply(style, line, where);
}

Style ParseStyle(std::string_view text, const std::string& source) {
  Style style;
  // The keys seen so far, for the completeness check at the end. A repeated key is accepted, and
  // its last line wins.
  std::set<std::string> set;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a final newline, find returns npos and the minimum cuts the last line at the end of
    // the text; start then passes the size and the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    // Counted before blank lines and notes are skipped, so messages give the line's true place in
    // the file.
    ++number;
    // A # starts a note only at the front of a line, so a colour value such as #336699 after its
    // key is kept.
    if (line.empty() || line.front() == '#') continue;
    set.insert(Apply(style, line, source + ":" + std::to_string(number)));
  }
  // Without this a forgotten key would silently stay at zero or empty. The first one missing in
  // the table's order is reported.
  for (const Key& key : kKeys) {
    if (set.count(key.name) == 0) throw InputError(source + ": no \"" + key.name + ":\" line");
  }
  CheckStyle(style, source);
  return style;
}

void CheckStyle(const Style& style, const std::string& source) {
  // Margins that just meet are refused too: a page 200 wide with 100 on each side has width 0.
  if (style.Width() <= 0.0 || style.Bottom() <= style.Top()) {
    throw InputError(source + ": the margins leave no room on the page");
  }
}

std::string_view BuiltInStyle() {
  // The build embeds the style file, so it is always there.
  return FindEmbeddedFile(ManualFiles(), "/corvaneshader.style")->data;
}

}  // namespace corvane::manual
