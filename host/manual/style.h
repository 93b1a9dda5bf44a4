// How the help document looks: the page, the frame the text runs in, the pictures' sizes, the
// fonts and the greys. All of it is data, read from the style file built into the command
// (host/manual/corvaneshader.style), which "style:" lines of the prose can change.
//
//   page.width: 595.276           one setting a line, "key: value"; # starts a note
//   font.body: DejaVu Sans 9.5    fonts as pango describes them (family, style, size)
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace corvane::manual {

struct Style {
  // The page and its margins, in points.
  double pageWidth = 0.0;
  double pageHeight = 0.0;
  double marginLeft = 0.0;
  double marginRight = 0.0;
  double marginTop = 0.0;
  double marginBottom = 0.0;
  // The footer's rule and text, below the frame.
  double footerRule = 0.0;
  double footerText = 0.0;

  // Pictures, in points: a control's swatches, so many to a row across the frame.
  int swatchColumns = 0;
  double swatchGap = 0.0;
  double overviewSize = 0.0;   // the default pattern on the first page
  double stripHeight = 0.0;    // a gradient's colours under its swatch
  double channelSwatch = 0.0;  // the channels before and after the set-up
  double recipeSize = 0.0;     // a recipe's picture
  double plotHeight = 0.0;     // a plot of the ring value
  double bulletIndent = 0.0;   // a list item's text, beside its bullet

  // Fonts, as pango descriptions, and the family that `code` is set in.
  std::string fontBody;
  std::string fontSmall;
  std::string fontCaption;
  std::string fontMono;
  std::string fontCode;  // command lines, which must not wrap
  std::string fontControlTitle;
  std::string fontGroupTitle;
  std::string fontDocumentTitle;
  std::string monoFamily;

  // Greys from 0 (black) to 1 (white).
  double greyFacts = 0.0;    // what the description says, IDs, the first page's caption
  double greyCaption = 0.0;  // the values under swatches, the set-up's table
  double greyQuiet = 0.0;    // the footer and the notes under swatches
  double greyFrame = 0.0;    // the line around a picture
  double greyRule = 0.0;     // the line above a control
  double greyTableRule = 0.0;
  double greyBox = 0.0;  // the About box's background

  std::string linkColour;   // text that leads elsewhere in the document, as #RRGGBB
  std::string plotColours;  // the curves of a plot, #RRGGBB each, separated by spaces

  double Left() const { return marginLeft; }
  double Right() const { return pageWidth - marginRight; }
  double Top() const { return marginTop; }
  double Bottom() const { return pageHeight - marginBottom; }
  double Width() const { return Right() - Left(); }
  double SwatchSize() const { return (Width() - (swatchColumns - 1) * swatchGap) / swatchColumns; }
};

// Reads a style file: each line sets one key, and the file must set every key. An unknown key, a
// bad value or a missing key fails with an InputError naming `source` and the line.
Style ParseStyle(std::string_view text, const std::string& source);
void ApplyStyleLine(Style& style, std::string_view line, const std::string& where);
// Fails when the margins leave no room for the text.
void CheckStyle(const Style& style, const std::string& source);

std::string_view BuiltInStyle();

}  // namespace corvane::manual
