// The help document's pages: text and pictures at a cursor, pages and footers.
#include "manual/layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/input_error.h"

namespace corvane::manual {

// Writes the help document's PDF through cairo and Pango. Text is turned into Pango markup with
// link ranges counted in bytes of the plain text, Text makes a layout from it, and Draw shows it
// and boxes the links. Pages holds the cursor, the page number and the marks; a dry pass moves
// them in the same way but draws nothing, and links and page numbers come from anchors given to
// the constructor. Keep places measured pieces, Finish must come last, and OpenWithOutline then
// edits the finished file.
void UnrefObject(void* object) { g_object_unref(object); }

// Covers the characters that matter in the text of an element. Quotes pass unchanged, so the
// result is not meant for attribute values. Bytes of multi-byte UTF-8 characters are copied as
// they are.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// The text is escaped here, so callers pass it raw; escaping it beforehand would show the entities
// in the document.
std::string Mono(std::string_view text, const Style& style) {
  return "<span font_family=\"" + style.monoFamily + "\">" + Escape(text) + "</span>";
}

namespace {

// Control characters mark links inside ordinary strings, because they do not occur in normal prose
// and need no escaping. LinkTo writes start, anchor, text mark, text and end; Markup reads them
// back.
constexpr char kLinkStart = '\x01';
constexpr char kLinkText = '\x02';
constexpr char kLinkEnd = '\x03';

cairo_status_t Discard(void* /*closure*/, const unsigned char* /*data*/, unsigned int /*length*/) {
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Rich& Rich::Add(const Rich& more) {
  markup += more.markup;
  // Link positions count from the start of their own text, so they move by the length already
  // here. That is why plain grows only after the loop: adding a link at 0 to 4 to a text of 10
  // bytes gives 10 to 14.
  for (const Link& link : more.links)
    links.push_back({link.start + plain, link.end + plain, link.anchor});
  plain += more.plain;
  return *this;
}

std::string LinkTo(const std::string& anchor, std::string_view text) {
  return kLinkStart + anchor + kLinkText + std::string(text) + kLinkEnd;
}

// The length is taken before escaping, because Pango counts positions in the text it shows: "&" is
// five bytes of markup but one byte of plain text.
Rich Plain(std::string_view text) { return {Escape(text), static_cast<int>(text.size()), {}}; }

// Goes through the text once, writing the markup and counting the bytes that will be visible. For
// "a **b** `c`" the asterisks and backticks are not counted, so plain is 5. Links depend on this
// count to match the byte indices that Pango uses.
Rich Markup(std::string_view text, const Style& style) {
  Rich out;
  bool bold = false;
  bool italic = false;
  std::string anchor;
  int linkStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') {
      // Text between backticks is taken whole, so asterisks in it stay as they are. A backtick
      // without a partner is printed as an ordinary character.
      const std::size_t end = text.find('`', i + 1);
      if (end != std::string_view::npos) {
        const std::string_view code = text.substr(i + 1, end - i - 1);
        out.markup += Mono(code, style);
        out.plain += static_cast<int>(code.size());
        i = end;
        continue;
      }
    }
    if (text[i] == kLinkStart) {
      const std::size_t mid = text.find(kLinkText, i);
      // A start mark with no text mark after it is dropped, and the text that follows is read as
      // usual.
      if (mid == std::string_view::npos) continue;
      anchor = std::string(text.substr(i + 1, mid - i - 1));
      linkStart = out.plain;
      out.markup += "<span foreground=\"" + style.linkColour + "\">";
      i = mid;
    } else if (text[i] == kLinkEnd) {
      out.markup += "</span>";
      // The range closes at the current count, so it covers what was shown since the start mark,
      // without the bold or italic marks inside the link.
      out.links.push_back({linkStart, out.plain, anchor});
    } else if (text.substr(i, 2) == "**") {
      out.markup += bold ? "</b>" : "<b>";
      bold = !bold;
      ++i;
    } else if (text[i] == '*') {
      out.markup += italic ? "</i>" : "<i>";
      italic = !italic;
    } else {
      out.markup += Escape(text.substr(i, 1));
      ++out.plain;
    }
  }
  if (italic) out.markup += "</i>";
  if (bold) out.markup += "</b>";
  return out;
}

// Expects three bytes per pixel, row after row without padding, width * height pixels in all. In
// an image 4 wide, the pixel at x 1, y 2 starts at (2 * 4 + 1) * 3 = 27.
Surface ToSurface(const std::vector<std::uint8_t>& codes, int width, int height) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    // Rows are found by cairo's stride, which may be larger than four bytes times the width.
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &codes[(static_cast<std::size_t>(y) * width + x) * 3];
      row[x] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
  }
  // Cairo has to be told that its memory was changed directly, just as the flush before lets it
  // finish its own drawing.
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

namespace {

// The pixels of an RGB24 image, row by row, without the padding at the rows' ends.
std::vector<std::uint32_t> Pixels(cairo_surface_t* image) {
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    // The top byte of an RGB24 pixel is unused and may hold anything, so it is masked out;
    // otherwise equal pictures could compare as different.
    for (int x = 0; x < width; ++x) pixels.push_back(row[x] & 0xFFFFFFu);
  }
  return pixels;
}

}  // namespace

bool SamePixels(cairo_surface_t* a, cairo_surface_t* b) {
  // The sizes are compared first because the pixel lists carry no shape: 2 by 8 and 4 by 4 both
  // have 16 pixels.
  return cairo_image_surface_get_width(a) == cairo_image_surface_get_width(b) &&
         cairo_image_surface_get_height(a) == cairo_image_surface_get_height(b) &&
         Pixels(a) == Pixels(b);
}

bool OneColour(cairo_surface_t* image) {
  const std::vector<std::uint32_t> pixels = Pixels(image);
  // An image without pixels counts as one colour, since all_of does not call the test on an empty
  // range and so front is not reached.
  return std::all_of(pixels.begin(), pixels.end(),
                     [&](std::uint32_t p) { return p == pixels.front(); });
}

// An empty path selects the dry pass. No page is open yet: the page number stays 0 until NewPage
// or the first Need.
Pages::Pages(const std::string& path, std::string footer, const Style& style,
             const Anchors* anchors)
    : footer_(std::move(footer)),
      style_(style),
      anchors_(anchors),
      dry_(path.empty()),
      y_(style.Top()) {
  // A dry pass measures on a PDF surface too, so that its text has the same metrics.
  surface_.reset(dry_
                     ? cairo_pdf_surface_create_for_stream(Discard, nullptr, style_.pageWidth,
                                                           style_.pageHeight)
                     : cairo_pdf_surface_create(path.c_str(), style_.pageWidth, style_.pageHeight));
  if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) {
    throw InputError(path + ": cannot be written");
  }
  // Fixed metadata, so that the same plug-in always gives the same bytes.
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATE_DATE,
                                 "2026-01-01T00:00:00Z");
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "corvane manual");
  cr_.reset(cairo_create(surface_.get()));
}

void Pages::SetMetadata(cairo_pdf_metadata_t key, const std::string& value) {
  cairo_pdf_surface_set_metadata(surface_.get(), key, value.c_str());
}

void Pages::Need(double height) {
  // A height that ends exactly at the bottom still fits. Before the first page any request opens
  // one, whatever its height.
  if (page_ == 0 || y_ + height > style_.Bottom()) NewPage();
}

void Pages::NewPage() {
  if (page_ > 0) EndPage();
  // The number goes up before the footer is drawn, as the footer prints it.
  ++page_;
  y_ = style_.Top();
  // The footer first: cairo gives a named destination the page that its first drawing starts,
  // so one placed before anything is drawn would go to the page before.
  Footer();
}

namespace {

// An anchor as a quoted string of cairo's tag attributes.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    // The backslash is escaped along with the apostrophe, so that one in the anchor is not taken
    // as the start of an escape.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

void Pages::Mark(const std::string& anchor) {
  // Recorded in a dry pass too, which is how anchors can be known before the real drawing. Marking
  // the same anchor again replaces the earlier place.
  marks_[anchor] = {page_, y_};
  if (dry_) return;
  // A named destination, which cairo resolves once every page is written: links may lead to
  // pages after their own.
  char place[64];
  // The target is 12 points above the cursor, so the heading is not pressed against the window's
  // edge after a jump. Near the top it is held at 0.
  std::snprintf(place, sizeof place, " x=%.1f y=%.1f", style_.Left(), std::max(0.0, y_ - 12.0));
  const std::string attributes = "name=" + Quoted(anchor) + place;
  cairo_tag_begin(cr_.get(), CAIRO_TAG_DEST, attributes.c_str());
  cairo_tag_end(cr_.get(), CAIRO_TAG_DEST);
}

// Looks in the anchors passed to the constructor, not in the marks that this object collects.
// Callers take page 0 to mean that the place is unknown.
Anchor Pages::Find(const std::string& anchor) const {
  if (anchors_ == nullptr) return {};
  const auto found = anchors_->find(anchor);
  return found == anchors_->end() ? Anchor{} : found->second;
}

std::string Pages::Destination(const std::string& anchor) const {
  // An unknown anchor gives an empty string, which makes Link leave the link out while the text is
  // still drawn.
  if (Find(anchor).page == 0) return {};
  return "dest=" + Quoted(anchor);
}

int Pages::Outline(const std::string& title, int parent, bool open) {
  // A dry pass makes no entries but still has to return an id, since callers pass it on as the
  // parent of others.
  if (dry_) return kOutlineRoot;
  char link[96];
  std::snprintf(link, sizeof link, "page=%d pos=[%.1f %.1f]", page_, style_.Left(),
                std::max(0.0, y_ - 12.0));
  return cairo_pdf_surface_add_outline(
      surface_.get(), parent, title.c_str(), link,
      open ? CAIRO_PDF_OUTLINE_FLAG_OPEN : static_cast<cairo_pdf_outline_flags_t>(0));
}

Layout Pages::Text(const std::string& markup, const std::string& font, double width,
                   PangoAlignment align) {
  Layout layout(pango_cairo_create_layout(cr_.get()));
  const FontDescription description(pango_font_description_from_string(font.c_str()));
  pango_layout_set_font_description(layout.get(), description.get());
  // Pango takes widths in units of 1 / PANGO_SCALE, so a width of 100 points is passed as 100 *
  // PANGO_SCALE. Height divides by the same factor.
  pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
  pango_layout_set_alignment(layout.get(), align);
  // No ligatures, so that a reader's search and copy find "ff" as two letters.
  const std::string plain = "<span font_features=\"liga=0,clig=0\">" + markup + "</span>";
  pango_layout_set_markup(layout.get(), plain.c_str(), -1);
  return layout;
}

Layout Pages::Text(const Rich& text, const std::string& font, double width, PangoAlignment align) {
  return Text(text.markup, font, width, align);
}

double Pages::Height(const Layout& layout) {
  int width = 0;
  int height = 0;
  pango_layout_get_size(layout.get(), &width, &height);
  return static_cast<double>(height) / PANGO_SCALE;
}

double Pages::LineHeight(const Layout& layout, int line) {
  PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
  for (int i = 0; i < line && pango_layout_iter_next_line(iter);) ++i;
  int top = 0;
  int bottom = 0;
  pango_layout_iter_get_line_yrange(iter, &top, &bottom);
  pango_layout_iter_free(iter);
  return static_cast<double>(bottom) / PANGO_SCALE;
}

// The links must come from the same text that the layout was made of, since their positions are
// byte indices into it. The cursor is not moved; callers advance it themselves.
void Pages::Draw(const Layout& layout, double x, double y, double grey,
                 const std::vector<Rich::Link>* links) {
  if (dry_) return;
  cairo_set_source_rgb(cr_.get(), grey, grey, grey);
  cairo_move_to(cr_.get(), x, y);
  pango_cairo_show_layout(cr_.get(), layout.get());
  if (links == nullptr) return;
  for (const Rich::Link& link : *links) {
    // One box on each line that the link's text runs over.
    PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
      // Cuts the link's range to the bytes of this line. A link at 10 to 30 over lines of 20 bytes
      // gives 10 to 20 on the first line and 20 to 30 on the second; lines it does not touch give
      // an empty range and no box.
      const int start = std::max(link.start, line->start_index);
      const int end = std::min(link.end, line->start_index + line->length);
      if (start < end) {
        int left = 0;
        int right = 0;
        pango_layout_line_index_to_x(line, start, 0, &left);
        pango_layout_line_index_to_x(line, end, 0, &right);
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        int top = 0;
        int bottom = 0;
        pango_layout_iter_get_line_yrange(iter, &top, &bottom);
        // Positions within a line count from the line's own start, so logical.x is added to allow
        // for centred or right-aligned text.
        Link(x + static_cast<double>(logical.x + left) / PANGO_SCALE,
             y + static_cast<double>(top) / PANGO_SCALE,
             static_cast<double>(right - left) / PANGO_SCALE,
             static_cast<double>(bottom - top) / PANGO_SCALE, link.anchor);
      }
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
  }
}

void Pages::Link(double x, double y, double width, double height, const std::string& anchor) {
  if (dry_) return;
  const std::string destination = Destination(anchor);
  if (destination.empty()) return;
  char rect[128];
  // The rectangle is given outright, so the tag can be closed at once with nothing drawn between
  // begin and end.
  std::snprintf(rect, sizeof rect, "rect=[%.2f %.2f %.2f %.2f] ", x, y, width, height);
  cairo_tag_begin(cr_.get(), CAIRO_TAG_LINK, (rect + destination).c_str());
  cairo_tag_end(cr_.get(), CAIRO_TAG_LINK);
}

void Pages::Paragraph(const Rich& text, const std::string& font, double after) {
  const Layout layout = Text(text, font, style_.Width());
  const double height = Height(layout);
  // Need may start a new page and move the cursor, so y_ is read after it. The space after the
  // paragraph is not asked for: it may run past the bottom without forcing a page.
  Need(height);
  Draw(layout, style_.Left(), y_, 0.0, &text.links);
  y_ += height + after;
}

void Pages::Item(const Rich& text, const std::string& font, double after) {
  const double indent = style_.bulletIndent;
  const Layout bullet = Text(std::string("•"), font, indent);
  const Layout layout = Text(text, font, style_.Width() - indent);
  const double height = Height(layout);
  // The bullet and the text share this one check and the same y_, so they cannot land on different
  // pages.
  Need(height);
  Draw(bullet, style_.Left() + 2.0, y_);
  Draw(layout, style_.Left() + indent, y_, 0.0, &text.links);
  y_ += height + after;
}

void Pages::Image(cairo_surface_t* image, double x, double y, double width, double height) {
  if (dry_) return;
  cairo_t* cr = cr_.get();
  cairo_save(cr);
  cairo_translate(cr, x, y);
  // Scales the image's pixels to the wanted size: 200 pixels drawn 100 points wide give a factor
  // of 0.5. The restore comes before the frame is stroked, so the frame's line keeps its 0.5
  // points whatever the scale.
  cairo_scale(cr, width / cairo_image_surface_get_width(image),
              height / cairo_image_surface_get_height(image));
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  const double grey = style_.greyFrame;
  cairo_set_source_rgb(cr, grey, grey, grey);
  cairo_set_line_width(cr, 0.5);
  cairo_rectangle(cr, x, y, width, height);
  cairo_stroke(cr);
}

void Pages::Rule(double y, double grey) {
  if (dry_) return;
  cairo_set_source_rgb(cr_.get(), grey, grey, grey);
  cairo_set_line_width(cr_.get(), 0.5);
  cairo_move_to(cr_.get(), style_.Left(), y);
  cairo_line_to(cr_.get(), style_.Right(), y);
  cairo_stroke(cr_.get());
}

void Pages::Fill(double x, double y, double width, double height, double grey) {
  if (dry_) return;
  cairo_set_source_rgb(cr_.get(), grey, grey, grey);
  cairo_rectangle(cr_.get(), x, y, width, height);
  cairo_fill(cr_.get());
}

void Pages::Line(double x0, double y0, double x1, double y1, double width, double r, double g,
                 double b, bool dashed) {
  if (dry_) return;
  cairo_t* cr = cr_.get();
  // The saved state keeps the dashes from carrying over into later rules and frames, which do not
  // reset them.
  cairo_save(cr);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_set_line_width(cr, width);
  if (dashed) {
    const double dashes[] = {2.0, 2.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
  }
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
  cairo_restore(cr);
}

int Pages::Finish() {
  // The last page is closed here, since NewPage closes a page only when another begins. The
  // drawing context is released before the surface is finished.
  if (page_ > 0) EndPage();
  cr_.reset();
  cairo_surface_finish(surface_.get());
  // The status is read after finishing, when cairo has written everything out, and before the
  // surface is released. Write errors from any page show up here.
  const cairo_status_t status = cairo_surface_status(surface_.get());
  surface_.reset();
  if (status != CAIRO_STATUS_SUCCESS) {
    throw InputError(std::string("writing the document failed: ") + cairo_status_to_string(status));
  }
  return page_;
}

// Placed by offsets from Bottom, without touching the cursor, so that the page's content still
// starts at the top.
void Pages::Footer() {
  if (dry_) return;
  const double width = style_.Width();
  Rule(style_.Bottom() + style_.footerRule, style_.greyRule);
  const Layout left = Text(Escape(footer_), style_.fontCaption, width / 2);
  Draw(left, style_.Left(), style_.Bottom() + style_.footerText, style_.greyQuiet);
  const Layout right =
      Text("page " + std::to_string(page_), style_.fontCaption, width / 2, PANGO_ALIGN_RIGHT);
  Draw(right, style_.Left() + width / 2, style_.Bottom() + style_.footerText, style_.greyQuiet);
}

void Pages::EndPage() {
  // A dry pass has nothing to emit; its pages exist only in the count.
  if (!dry_) cairo_show_page(cr_.get());
}

// Draws the pieces on one page if they fit an empty one together. If not, the first glued ones
// stay together and the rest break where needed. With a page of 700, pieces of 100, 200 and 500
// and two glued, the total of 800 is too much: 300 is asked for first, and from the page's top the
// third piece goes to a new page, since 300 + 500 is over 700.
void Keep(Pages& pages, const std::vector<Piece>& pieces, std::size_t glued) {
  const Style& style = pages.style();
  double all = 0.0;
  double first = 0.0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    all += pieces[i].height;
    if (i < glued) first += pieces[i].height;
  }
  const bool together = all <= style.Bottom() - style.Top();
  pages.Need(together ? all : first);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!together && i >= glued) pages.Need(pieces[i].height);
    // A piece without a callback is plain space. The callback must leave the cursor where it found
    // it, because the advance after it adds the full height.
    if (pieces[i].draw) pieces[i].draw(pages, pages.Y());
    pages.Advance(pieces[i].height);
  }
}

namespace {

// Read in binary because the offsets in a PDF count bytes. A file that cannot be opened gives an
// empty string, which the caller reports as a missing trailer.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The number after `key` in the last trailer, e.g. "/Root 512 0 R" gives 512.
long TrailerNumber(const std::string& pdf, std::size_t trailer, const std::string& key) {
  const std::size_t at = pdf.find(key, trailer);
  // The key is given with its space, so the digits come right after it. A missing key gives -1,
  // which is no valid object number.
  if (at == std::string::npos) return -1;
  return std::strtol(pdf.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

// Makes viewers show the outline on opening, by appending a second copy of the catalog in an
// incremental update. The bytes already in the file stay as they are, so the old offsets remain
// valid. Run it after Finish, when the file is complete.
void OpenWithOutline(const std::string& path) {
  const std::string pdf = ReadAll(path);
  const std::size_t trailer = pdf.rfind("trailer");
  const std::size_t startxref = pdf.rfind("startxref");
  if (trailer == std::string::npos || startxref == std::string::npos) {
    throw InputError(path + ": cairo wrote no trailer");
  }
  const long root = TrailerNumber(pdf, trailer, "/Root ");
  const long info = TrailerNumber(pdf, trailer, "/Info ");
  const long size = TrailerNumber(pdf, trailer, "/Size ");
  // The 9 is the length of "startxref"; the number after it is where the existing cross-reference
  // section starts.
  const long previous = std::strtol(pdf.c_str() + startxref + 9, nullptr, 10);
  // The line break in front makes the number match whole: without it, a search for object 12 would
  // also find object 512.
  const std::string head = "\n" + std::to_string(root) + " 0 obj\n";
  const std::size_t object = pdf.rfind(head, trailer);
  const std::size_t close =
      object == std::string::npos ? object : pdf.rfind(">>", pdf.find("endobj", object));
  if (root < 0 || size < 0 || object == std::string::npos || close == std::string::npos) {
    throw InputError(path + ": cairo wrote no catalog");
  }
  // The catalog again, with the page mode, as an update that the last cross-reference section
  // points back from.
  const std::size_t offset = pdf.size();
  // Copies the dictionary up to its last closing brackets, adds the page mode and closes it again.
  // The object keeps its number, so references to the catalog now lead to this copy.
  std::string update = std::to_string(root) + " 0 obj\n" +
                       pdf.substr(object + head.size(), close - object - head.size()) +
                       "   /PageMode /UseOutlines\n>>\nendobj\n";
  char entry[32];
  // The entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the letter, and
  // a space with the line break.
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
  const std::size_t xref = offset + update.size();
  // The section lists one object, starting at the catalog's number. The size is carried over
  // because no new number is used, and /Prev leads readers to the older section for all other
  // objects.
  update += "xref\n" + std::to_string(root) + " 1\n" + entry + "trailer\n<< /Size " +
            std::to_string(size) + "\n   /Root " + std::to_string(root) + " 0 R\n" +
            (info >= 0 ? "   /Info " + std::to_string(info) + " 0 R\n" : std::string()) +
            "   /Prev " + std::to_string(previous) + "\n>>\nstartxref\n" + std::to_string(xref) +
            "\n%%EOF\n";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << update;
  out.flush();
  // Tested after the flush, so that a failure in writing out the buffer is seen as well.
  if (!out) throw InputError(path + ": cannot be written");
}

}  // namespace corvane::manual
