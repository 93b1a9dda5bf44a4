// The help document's layout: what Document::Prepare made, on pages, with the contents, the
// outline and the links.
#include <algorithm>
#include <cmath>

#include "manual/document.h"
#include "support/input_error.h"

namespace corvane::manual {

namespace {

// Turns prepared help content into pages, in the order that Lay calls the sections. Most content
// becomes pieces, each a height measured in advance plus a callback that draws at a given y; Keep
// chooses the page breaks and then runs the callbacks, while the overview and contents draw
// straight at the cursor. Callbacks run after measuring, so they share ownership of their layouts
// and refer to content that must stay in place until Keep returns. The contents look up the same
// anchor strings that the headings mark. Outline ids exist only once a heading is drawn, so
// children read them through a shared int.
constexpr double kGap = 10.0;  // between blocks

// The prefix keeps a control and a group of the same name apart, since all anchors share one map.
// Marks and links must both build their anchors here, or the contents would find no page.
std::string ControlAnchor(const std::string& name) { return "control:" + name; }
std::string GroupAnchor(const std::string& name) { return "group:" + name; }

// A heading as a piece: the gap above it, the anchor and the outline entry at its place.
Piece Heading(Pages& pages, const std::string& title, const std::string& font,
              const std::string& anchor, int parent, int* outline) {
  // Measured now, drawn later: the height must be known before Keep can place the piece, and the
  // same layout is then drawn, so the two cannot disagree.
  Layout layout = pages.Text(Escape(title), font, pages.style().Width());
  const double height = Pages::Height(layout);
  auto shared = std::make_shared<Layout>(std::move(layout));
  return {kGap + height + 4.0, [=](Pages& p, double y) {
            // Mark and Outline take their position from the cursor, not from y, so the cursor
            // moves down past the gap for them and back afterwards. Keep adds the full piece
            // height itself; without the step back, everything below would sit kGap too low.
            p.Advance(kGap);
            p.Mark(anchor);
            const int id = p.Outline(title, parent);
            // The id is written when the piece is drawn, so the int behind the pointer has to live
            // until Keep has run. Callers that need no child entries pass nullptr.
            if (outline != nullptr) *outline = id;
            p.Draw(*shared, p.style().Left(), y + kGap);
            p.Advance(-kGap);
          }};
}

Piece TextPiece(Pages& pages, const Rich& text, const std::string& font, double after,
                double grey = 0.0, bool item = false) {
  const Style& style = pages.style();
  const double indent = item ? style.bulletIndent : 0.0;
  // An item's text is wrapped to the width left of the indent, so its height already counts the
  // extra lines that the narrower column may need.
  auto layout = std::make_shared<Layout>(pages.Text(text, font, style.Width() - indent));
  const double height = Pages::Height(*layout);
  auto bullet = std::make_shared<Layout>(pages.Text(std::string("•"), font, indent + 1.0));
  // The default copy capture takes a whole copy of the Rich, although the parameter is a
  // reference. The link list passed to Draw therefore belongs to the callback and outlives a
  // temporary given by the caller.
  return {height + after, [=](Pages& p, double y) {
            if (item) p.Draw(*bullet, p.style().Left() + 2.0, y, grey);
            p.Draw(*layout, p.style().Left() + indent, y, grey, &text.links);
          }};
}

std::vector<Piece> ParagraphPieces(Pages& pages, const std::vector<Rich>& paragraphs,
                                   const std::string& font) {
  std::vector<Piece> pieces;
  for (const Rich& paragraph : paragraphs) {
    // A paragraph whose markup starts with a dash and a space is a list item. The marker is cut
    // off here because TextPiece draws a bullet in its place.
    const bool item = paragraph.markup.rfind("- ", 0) == 0;
    Rich text = paragraph;
    if (item) {
      text.markup = text.markup.substr(2);
      // The marker is two bytes in the markup and in the plain text alike, so the count and the
      // link ranges move back by two. A link at bytes 6 to 10 of "- see this" ends up at 4 to 8 of
      // "see this"; without the shift its box would lie two bytes too far right.
      text.plain -= 2;
      for (Rich::Link& link : text.links) {
        link.start -= 2;
        link.end -= 2;
      }
    }
    // Items sit closer together than paragraphs, 3 points against 6, so a list reads as one block.
    pieces.push_back(TextPiece(pages, text, font, item ? 3.0 : 6.0, 0.0, item));
  }
  return pieces;
}

}  // namespace

// The order here is the order of the document, and LayContents lists its entries in the same
// sequence. The groups, the greyed table and the recipes follow on without a forced page break;
// Keep starts a page for them when one is needed.
void Document::Lay(Pages& pages) {
  LayOverview(pages);
  pages.NewPage();
  LayContents(pages);
  pages.NewPage();
  LaySection(pages, "quickstart", quickstartTitle_, quickstart_);
  pages.NewPage();
  for (const GroupContent& group : groups_) LayGroup(pages, group);
  LayGreyed(pages);
  LayRecipes(pages);
}

// Draws directly at the cursor instead of through Keep, so each drawn block is followed by its own
// Advance. It begins its own page, which is why Lay does not call NewPage before it.
void Document::LayOverview(Pages& pages) {
  pages.NewPage();
  pages.Mark("overview");
  pages.Outline(title_);
  const Layout heading = pages.Text(Escape(title_), style_.fontDocumentTitle, style_.Width());
  pages.Draw(heading, style_.Left(), pages.Y());
  pages.Advance(Pages::Height(heading));
  pages.Paragraph(Plain("Help for version " + version_), style_.fontSmall, 14.0);
  for (const Rich& paragraph : overviewText_) pages.Paragraph(paragraph);
  const double size = style_.overviewSize;
  // Asks for room for the picture and some of its caption before drawing, so that a break comes
  // above the picture. Image itself does not check the space left.
  pages.Need(size + 30.0);
  // Centred by halving the spare width: with a text width of 500 and a picture of 300 it starts
  // 100 in from the left margin. The picture sits 6 points below the cursor, and the advance of
  // size + 10 leaves 4 points under it.
  pages.Image(overview_.get(), style_.Left() + (style_.Width() - size) / 2, pages.Y() + 6.0, size,
              size);
  pages.Advance(size + 10.0);
  const Layout caption = pages.Text(Escape("The default pattern, every control at its default."),
                                    style_.fontCaption, style_.Width(), PANGO_ALIGN_CENTER);
  pages.Draw(caption, style_.Left(), pages.Y(), style_.greyFacts);
  pages.Advance(Pages::Height(caption) + 8.0);
}

// Every section and control with its page, two columns, each line a link; a group's controls stay
// in its column.
void Document::LayContents(Pages& pages) {
  struct Entry {
    std::string text;
    std::string anchor;
    bool major;
  };
  std::vector<Entry> entries;
  entries.push_back({quickstartTitle_, "quickstart", true});
  for (const GroupContent& group : groups_) {
    entries.push_back({group.name, GroupAnchor(group.name), true});
    for (const ControlContent& control : group.controls) {
      entries.push_back({control.label, ControlAnchor(control.text->name), false});
    }
  }
  entries.push_back({greyedTitle_, "greyed", true});
  entries.push_back({recipesTitle_, "recipes", true});
  for (std::size_t i = 0; i < recipes_.size(); ++i) {
    // Recipes are identified by index, not by title, so two with the same title still have
    // separate anchors. LayRecipes builds the same string from the same index.
    entries.push_back({recipes_[i].title, "recipe:" + std::to_string(i), false});
  }

  pages.Mark("contents");
  pages.Outline("Contents");
  const Layout heading = pages.Text(Escape("Contents"), style_.fontGroupTitle, style_.Width());
  pages.Draw(heading, style_.Left(), pages.Y());
  pages.Advance(Pages::Height(heading) + 10.0);
  const double top = pages.Y();
  const double gutter = 24.0;
  const double column = (style_.Width() - gutter) / 2;
  // The column break falls before the major entry nearest the middle.
  std::size_t split = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Takes the first major entry at or past the halfway index. With 10 entries and major ones at
    // 0, 4 and 7, entry 4 fails since 8 < 10, and entry 7 becomes the split. If none qualifies,
    // split stays at the size and everything goes in the left column.
    if (entries[i].major && i * 2 >= entries.size()) {
      split = i;
      break;
    }
  }
  double y = top;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Both columns start at the same height, so y goes back to the top when the right one begins.
    if (i == split) y = top;
    const Entry& entry = entries[i];
    const double x = style_.Left() + (i < split ? 0.0 : column + gutter);
    const double indent = entry.major ? 0.0 : 12.0;
    const std::string font = entry.major ? style_.fontSmall : style_.fontCaption;
    const std::string text = entry.major ? "<b>" + Escape(entry.text) + "</b>" : Escape(entry.text);
    // The 30 points taken off the label's width are the column of the page number, so a long label
    // wraps instead of running into it.
    const Layout label = pages.Text(text, font, column - indent - 30.0);
    // Page numbers come from the anchors given to Pages, since the sections listed here are laid
    // out after this page. An anchor not found there shows "?". The number does not enter the row
    // height, so rows stand in the same place whether or not it is known.
    const int page = pages.Find(entry.anchor).page;
    const Layout number =
        pages.Text(Escape(page > 0 ? std::to_string(page) : "?"), font, 30.0, PANGO_ALIGN_RIGHT);
    // A major entry gets 3 points of space above it, except at the head of a column, where the
    // space would push the two columns out of line.
    const double height = Pages::Height(label) + (entry.major && i > 0 && i != split ? 3.0 : 0.0);
    // The extra space belongs above the label, so the label is set against the bottom of the row.
    const double at = y + height - Pages::Height(label);
    pages.Draw(label, x + indent, at, 0.0);
    pages.Draw(number, x + column - 30.0, at, style_.greyFacts);
    // The link covers the full column width, so the gap between the label and its number can be
    // clicked too.
    pages.Link(x, at, column, Pages::Height(label), entry.anchor);
    y += height + 1.5;
  }
  pages.Advance(y - top);
}

void Document::LaySection(Pages& pages, const std::string& anchor, const std::string& title,
                          const std::vector<Rich>& paragraphs) {
  std::vector<Piece> pieces{
      Heading(pages, title, style_.fontGroupTitle, anchor, kOutlineRoot, nullptr)};
  for (Piece& piece : ParagraphPieces(pages, paragraphs, style_.fontBody)) {
    pieces.push_back(std::move(piece));
  }
  // The heading is glued to the first paragraph so that it cannot end a page alone. The minimum
  // covers a section without paragraphs, which has just the heading.
  Keep(pages, pieces, std::min<std::size_t>(2, pieces.size()));
}

// A group's heading and prose stay on the page of its first control, and each control's heading
// with its prose and first row of pictures.
void Document::LayGroup(Pages& pages, const GroupContent& group) {
  // Filled when the group's heading is drawn and read by the controls drawn after it. It lives on
  // the heap so that the control callbacks can share it; the heading holds a plain pointer to it,
  // valid as long as this function runs.
  auto outline = std::make_shared<int>(kOutlineRoot);
  std::vector<Piece> lead{Heading(pages, group.name, style_.fontGroupTitle, GroupAnchor(group.name),
                                  kOutlineRoot, outline.get())};
  for (Piece& piece : ParagraphPieces(pages, group.paragraphs, style_.fontBody)) {
    lead.push_back(std::move(piece));
  }
  bool first = true;
  for (const ControlContent& control : group.controls) {
    // The lead, meaning the group's heading and prose, goes in front of the first control alone,
    // so that one Keep call can hold them on the same page.
    std::vector<Piece> pieces = first ? lead : std::vector<Piece>{};
    const std::size_t leadCount = pieces.size();
    std::vector<Piece> own = ControlPieces(pages, control, 0);
    // The control's outline entry goes under its group's, which is drawn first.
    Piece& head = own.front();
    // Wraps the control's own drawing to add its outline entry. The shared int is read inside the
    // callback, not here, because the group's id does not exist until its heading has been drawn
    // earlier in the same Keep or in one before.
    head.draw = [draw = head.draw, outline, label = control.label](Pages& p, double y) {
      p.Outline(label, *outline);
      draw(p, y);
    };
    // Counts the head, the curve plot if there is one and the first row of swatches. For a lead of
    // 3 pieces and a control with curves and swatches, this gives 3, so the first 6 pieces stay
    // together and later swatch rows may move to another page.
    std::size_t glued = 1 + (control.curves.empty() ? 0 : 1) + (control.swatches.empty() ? 0 : 1);
    // Without swatches there is no long run of rows to split, so the whole control is glued.
    if (control.swatches.empty()) glued = own.size();
    for (Piece& piece : own) pieces.push_back(std::move(piece));
    Keep(pages, pieces, leadCount + std::min(glued, pieces.size() - leadCount));
    first = false;
  }
}

// Returns the control's pieces in drawing order, with the head first: LayGroup relies on that when
// it wraps the front piece and counts the glued ones. The callbacks keep a reference to the
// control, so it must outlive the Keep call.
std::vector<Piece> Document::ControlPieces(Pages& pages, const ControlContent& control,
                                           int /*outline*/) {
  const std::string name = control.text->name;
  const double width = style_.Width();
  std::vector<Piece> pieces;

  // The heading: label, name and ID, what the description says, the prose.
  auto title = std::make_shared<Layout>(
      pages.Text(Escape(control.label), style_.fontControlTitle, width * 0.6));
  auto id = std::make_shared<Layout>(pages.Text(
      Mono(name, style_) + "  " + Escape(std::to_string((*control.control)["id"].get<int>())),
      style_.fontSmall, width * 0.5, PANGO_ALIGN_RIGHT));
  auto facts = std::make_shared<Layout>(pages.Text(Escape(control.facts), style_.fontSmall, width));
  auto prose = std::make_shared<Layout>(pages.Text(control.prose, style_.fontBody, width));
  const double titleHeight = Pages::Height(*title) + 4.0;
  const double factsHeight = Pages::Height(*facts) + 4.0;
  // The sum has to match the offsets used in the callback below: the gap, the title row, the facts
  // row, the prose, then 8 points of space. A change to one side needs the same change to the
  // other, or blocks will overlap.
  const double headHeight = kGap + titleHeight + factsHeight + Pages::Height(*prose) + 8.0;
  pieces.push_back({headHeight, [=, this, &control](Pages& p, double y) {
                      y += kGap;
                      p.Mark(ControlAnchor(name));
                      p.Rule(y - 2.0, style_.greyRule);
                      p.Draw(*title, style_.Left(), y + 2.0);
                      // The layout is right-aligned in a box half as wide as the text, placed at
                      // the middle, so its text ends at the right margin.
                      p.Draw(*id, style_.Left() + width * 0.5, y + 4.5, style_.greyFacts);
                      p.Draw(*facts, style_.Left(), y + titleHeight, style_.greyFacts);
                      p.Draw(*prose, style_.Left(), y + titleHeight + factsHeight, 0.0,
                             &control.prose.links);
                    }});

  if (!control.curves.empty()) {
    pieces.push_back({RingPlotHeight(style_) + 8.0,
                      [&control](Pages& p, double y) { DrawRingPlot(p, y, control.curves); }});
  }

  // The swatches, a row at a time, each value under its picture.
  const double size = style_.SwatchSize();
  const double gap = style_.swatchGap;
  const std::size_t columns = static_cast<std::size_t>(style_.swatchColumns);
  // Cuts the swatches into rows: 7 swatches in 3 columns give the ranges 0 to 3, 3 to 6 and 6 to
  // 7. The column count is the step of the loop, so the style must set it to at least 1.
  for (std::size_t start = 0; start < control.swatches.size(); start += columns) {
    const std::size_t end = std::min(control.swatches.size(), start + columns);
    std::vector<std::shared_ptr<Layout>> captions;
    double captionHeight = 0.0;
    double stripHeight = 0.0;
    for (std::size_t i = start; i < end; ++i) {
      captions.push_back(std::make_shared<Layout>(pages.Text(Escape(control.swatches[i].caption),
                                                             style_.fontCaption, size + gap - 2,
                                                             PANGO_ALIGN_CENTER)));
      captionHeight = std::max(captionHeight, Pages::Height(*captions.back()));
      // One strip in the row reserves the height for the whole row, so that captions line up even
      // under swatches without a strip.
      if (control.swatches[i].strip) stripHeight = style_.stripHeight + 3.0;
    }
    pieces.push_back(
        {size + stripHeight + 4.0 + captionHeight + 6.0, [=, this, &control](Pages& p, double y) {
           for (std::size_t i = start; i < end; ++i) {
             const Swatch& swatch = control.swatches[i];
             const double x = style_.Left() + static_cast<double>(i - start) * (size + gap);
             p.Image(swatch.image.get(), x, y, size, size);
             if (swatch.strip) {
               p.Image(swatch.strip.get(), x, y + size + 3.0, size, style_.stripHeight);
             }
             // The caption box reaches into the gaps beside the picture but keeps its middle under
             // it: starting at x - gap / 2 + 1 with width size + gap - 2, its centre is x + size /
             // 2. Neighbouring boxes stay 2 points apart.
             p.Draw(*captions[i - start], x - gap / 2 + 1, y + size + stripHeight + 3.0,
                    style_.greyCaption);
           }
         }});
  }
  if (!control.note.empty()) {
    pieces.push_back(TextPiece(pages, Markup("*" + control.note + "*", style_), style_.fontCaption,
                               2.0, style_.greyQuiet));
  }

  // The example gradients' knots, one line each.
  for (const Swatch& swatch : control.swatches) {
    if (swatch.knots.empty()) continue;
    pieces.push_back(TextPiece(pages,
                               Markup("**" + swatch.caption + "**: `" + swatch.knots + "`", style_),
                               style_.fontCaption, 2.0, style_.greyCaption));
  }

  // Extra pieces for particular commands, chosen by exact name. They come last, so a command
  // without swatches has them glued to its head by LayGroup.
  if (name == "CORVANE_CMD_MATERIAL_SETUP") {
    for (Piece& piece : SetupPieces(pages)) pieces.push_back(std::move(piece));
  } else if (name == "CORVANE_CMD_ABOUT") {
    for (Piece& piece : AboutPieces(pages)) pieces.push_back(std::move(piece));
  } else if (name == "CORVANE_CMD_HELP") {
    pieces.push_back(TextPiece(
        pages, Markup("The file it opens: `" + helpFile_ + "`, in the plug-in's folder.", style_),
        style_.fontSmall, 8.0));
  }
  return pieces;
}

// The channels before and after the set-up, each with its render, and the entries it wrote.
std::vector<Piece> Document::SetupPieces(Pages& pages) {
  const double width = style_.Width();
  auto intro = std::make_shared<Layout>(pages.Text(Escape(setup_.intro), style_.fontSmall, width));
  auto entries = std::make_shared<Layout>(pages.Text(
      Escape("Material entries written: " + (setup_.written.empty() ? "none" : setup_.written)),
      style_.fontSmall, width));
  const double swatch = style_.channelSwatch;
  const double rowHeight = swatch + 8.0;
  // The 22 points are the 6 under the intro and the 16 of the column titles, as the callback steps
  // through them. The last 16 leave room around the line of entries.
  const double height = Pages::Height(*intro) + 22.0 +
                        static_cast<double>(setup_.before.size()) * rowHeight +
                        Pages::Height(*entries) + 16.0;
  return {
      {height, [=, this](Pages& p, double y) {
         p.Draw(*intro, style_.Left(), y, style_.greyCaption);
         y += Pages::Height(*intro) + 6.0;
         const double column = (width - 60.0) / 2;
         p.Draw(p.Text(std::string("<b>channel</b>"), style_.fontSmall, 60.0), style_.Left(), y);
         p.Draw(p.Text(std::string("<b>before</b>"), style_.fontSmall, column),
                style_.Left() + 60.0, y);
         p.Draw(p.Text(std::string("<b>after</b>"), style_.fontSmall, column),
                style_.Left() + 60.0 + column, y);
         y += 16.0;
         for (std::size_t i = 0; i < setup_.before.size(); ++i) {
           const Layout number =
               p.Text(Escape(std::to_string(setup_.before[i].channel)), style_.fontBody, 60.0);
           p.Draw(number, style_.Left() + 4.0, y + swatch / 2 - 6.0);
           const ChannelRow* cells[] = {&setup_.before[i], &setup_.after[i]};
           for (int side = 0; side < 2; ++side) {
             const double x = style_.Left() + 60.0 + side * column;
             // Text moves right to clear the render where there is one and starts at the cell's
             // edge where there is none. Its width shrinks by the same amount, so it wraps before
             // it reaches the next column.
             const double textX = cells[side]->image ? x + swatch + 8.0 : x;
             if (cells[side]->image) p.Image(cells[side]->image.get(), x, y, swatch, swatch);
             const Layout what =
                 p.Text(Escape(cells[side]->what), style_.fontSmall, column - (textX - x) - 8.0);
             p.Draw(what, textX, y + swatch / 2 - Pages::Height(what) / 2);
           }
           y += rowHeight;
         }
         p.Draw(*entries, style_.Left(), y + 2.0, style_.greyCaption);
       }}};
}

std::vector<Piece> Document::AboutPieces(Pages& pages) {
  const double width = style_.Width();
  auto box = std::make_shared<Layout>(pages.Text(Escape(about_), style_.fontMono, width - 40.0));
  auto intro = std::make_shared<Layout>(
      pages.Text(Escape("The message box shows:"), style_.fontSmall, width));
  // The 16 points are 8 above and 8 below the text, which is why the callback draws the text 8
  // points into the box. The grey box must be filled before the text, or it would cover it.
  const double boxHeight = Pages::Height(*box) + 16.0;
  const double introHeight = Pages::Height(*intro) + 4.0;
  return {{introHeight + boxHeight + 14.0, [=, this](Pages& p, double y) {
             p.Draw(*intro, style_.Left(), y, style_.greyCaption);
             p.Fill(style_.Left(), y + introHeight, width * 0.6, boxHeight, style_.greyBox);
             p.Draw(*box, style_.Left() + 12.0, y + introHeight + 8.0);
           }}};
}

// The placement rules, then the table of what the editor greys in each situation, kept whole.
void Document::LayGreyed(Pages& pages) {
  std::vector<Piece> pieces{
      Heading(pages, greyedTitle_, style_.fontGroupTitle, "greyed", kOutlineRoot, nullptr)};
  for (Piece& piece : ParagraphPieces(pages, greyedText_, style_.fontBody)) {
    pieces.push_back(std::move(piece));
  }
  const double width = style_.Width();
  const double captionWidth = 150.0;
  struct Row {
    std::shared_ptr<Layout> caption;
    std::shared_ptr<Layout> body;
    const Rich* links;
    double height;
  };
  auto rows = std::make_shared<std::vector<Row>>();
  // Starts at 6 to match the step down that the callback makes before its first row. Row heights
  // are then added, so the piece is exactly as tall as what it draws.
  double height = 6.0;
  for (const SituationRow& situation : situations_) {
    Row row{std::make_shared<Layout>(pages.Text(situation.caption, style_.fontSmall, captionWidth)),
            std::make_shared<Layout>(
                pages.Text(situation.markup, style_.fontSmall, width - captionWidth - 10.0)),
            &situation.caption, 0.0};
    // The taller of the two cells sets the row's height, so the next rule clears both.
    row.height = std::max(Pages::Height(*row.caption), Pages::Height(*row.body)) + 8.0;
    height += row.height;
    rows->push_back(row);
  }
  // The whole table is one piece and so is not split across pages. Rows are held by a shared
  // pointer, while their link lists still point into the situations of the Document.
  pieces.push_back({height, [=, this](Pages& p, double y) {
                      y += 6.0;
                      for (const Row& row : *rows) {
                        p.Rule(y - 3.0, style_.greyTableRule);
                        p.Draw(*row.caption, style_.Left(), y, 0.0, &row.links->links);
                        p.Draw(*row.body, style_.Left() + captionWidth + 10.0, y);
                        y += row.height;
                      }
                    }});
  Keep(pages, pieces, std::min<std::size_t>(2, pieces.size()));
}

// Each recipe: its picture, what it does, and the command that renders the same picture.
void Document::LayRecipes(Pages& pages) {
  std::vector<Piece> pieces{
      Heading(pages, recipesTitle_, style_.fontGroupTitle, "recipes", kOutlineRoot, nullptr)};
  for (Piece& piece : ParagraphPieces(pages, recipesText_, style_.fontBody)) {
    pieces.push_back(std::move(piece));
  }
  auto outline = std::make_shared<int>(kOutlineRoot);
  // Replaces the drawing that Heading made but keeps its measured height, so gap, font and width
  // must stay the same as there. The reason is the outline entry: this one is added open, and its
  // id is kept for the recipes to go under.
  pieces.front().draw = [outline, this](Pages& p, double y) {
    p.Advance(kGap);
    p.Mark("recipes");
    *outline = p.Outline(recipesTitle_, kOutlineRoot, true);
    p.Advance(-kGap);
    Layout heading = p.Text(Escape(recipesTitle_), style_.fontGroupTitle, style_.Width());
    p.Draw(heading, style_.Left(), y + kGap);
  };
  const double size = style_.recipeSize;
  const double textX = style_.Left() + size + 14.0;
  const double textWidth = style_.Right() - textX;
  for (std::size_t i = 0; i < recipes_.size(); ++i) {
    const RecipeContent& recipe = recipes_[i];
    auto title = std::make_shared<Layout>(
        pages.Text(Escape(recipe.title), style_.fontControlTitle, textWidth));
    Rich prose;
    for (const Rich& paragraph : recipe.paragraphs) {
      // A line break goes between paragraphs but not before the first. Adding them to one Rich
      // shifts the links of later paragraphs by the text already there, so a single layout can
      // draw them all.
      if (prose.plain > 0) prose.Add(Plain("\n"));
      prose.Add(paragraph);
    }
    auto text = std::make_shared<Layout>(pages.Text(prose, style_.fontBody, textWidth));
    auto links = std::make_shared<Rich>(prose);
    std::string command = "corvane render";
    for (const std::string& set : recipe.sets) command += " \\\n  --set " + set;
    // No wrapping: each line is one --set as the shell reads it, so a line that does not fit is
    // an error rather than a command a reader cannot copy.
    Layout codeLayout = pages.Text(Escape(command), style_.fontCode, style_.Width());
    // Width -1 turns wrapping off in Pango, so the size read next is the natural width of the
    // longest line. Pango measures in units of 1 / PANGO_SCALE, hence the division before
    // comparing with the page width.
    pango_layout_set_width(codeLayout.get(), -1);
    int codeWidth = 0;
    pango_layout_get_size(codeLayout.get(), &codeWidth, nullptr);
    if (static_cast<double>(codeWidth) / PANGO_SCALE > style_.Width()) {
      throw InputError("the recipe \"" + recipe.title + "\": a --set line is wider than the page");
    }
    auto code = std::make_shared<Layout>(std::move(codeLayout));
    const double textHeight = Pages::Height(*title) + 4.0 + Pages::Height(*text) + 8.0;
    // The code starts below the picture or the text beside it, whichever is taller. With a picture
    // of 150 and a text of 180, top is 188.
    const double top = std::max(size, textHeight) + 8.0;
    const std::string anchor = "recipe:" + std::to_string(i);
    // The height holds kGap twice: once above the picture, which the callback steps over, and once
    // as space under the code.
    pieces.push_back(
        {top + Pages::Height(*code) + 2 * kGap, [=, this, &recipe](Pages& p, double y) {
           y += kGap;
           p.Advance(kGap);
           p.Mark(anchor);
           p.Outline(recipe.title, *outline);
           p.Advance(-kGap);
           p.Image(recipe.image.get(), style_.Left(), y, size, size);
           p.Draw(*title, textX, y);
           p.Draw(*text, textX, y + Pages::Height(*title) + 4.0, 0.0, &links->links);
           p.Draw(*code, style_.Left(), y + top);
         }});
  }
  // Glues the heading, the introductory paragraphs and the first recipe: one piece, one for each
  // paragraph, and one more. Later recipes may each start a new page but are not split.
  Keep(pages, pieces, std::min<std::size_t>(pieces.size(), 2 + recipesText_.size()));
}

}  // namespace corvane::manual
