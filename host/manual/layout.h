// Laying the help document out: pango text and cairo pictures on PDF pages, a cursor running
// down the frame the style gives, a new page when a block does not fit, and a footer on each.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "manual/style.h"

namespace corvane::manual {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
void UnrefObject(void* object);
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using Layout = std::unique_ptr<PangoLayout, Deleter<void, UnrefObject>>;
using FontDescription = std::unique_ptr<PangoFontDescription,
                                        Deleter<PangoFontDescription, pango_font_description_free>>;

// Text as pango markup, with the byte ranges of its plain text that link to an anchor.
struct Rich {
  std::string markup;
  int plain = 0;  // bytes of the text once the markup is read
  struct Link {
    int start;
    int end;
    std::string anchor;
  };
  std::vector<Link> links;

  Rich& Add(const Rich& more);  // appended, its links moved along
};

// A link in prose before it is marked up: `text` shown, leading to `anchor`.
std::string LinkTo(const std::string& anchor, std::string_view text);

// Text as pango markup: escaped, in the style's `code` family, and the prose's **bold**, *italic*,
// `code` and LinkTo() links.
std::string Escape(std::string_view text);
std::string Mono(std::string_view text, const Style& style);
Rich Markup(std::string_view text, const Style& style);
Rich Plain(std::string_view text);  // escaped, no markup read

// 8-bit RGB codes as a cairo image.
Surface ToSurface(const std::vector<std::uint8_t>& codes, int width, int height);
// Whether two images hold the same pixels, and whether one holds a single colour.
bool SamePixels(cairo_surface_t* a, cairo_surface_t* b);
bool OneColour(cairo_surface_t* image);

// Where each anchor of the document lies, as a pass over it found them.
struct Anchor {
  int page = 0;
  double y = 0.0;
  bool operator==(const Anchor&) const = default;
};
using Anchors = std::map<std::string, Anchor>;

// The first of the outline's levels.
inline constexpr int kOutlineRoot = CAIRO_PDF_OUTLINE_ROOT;

// The pages. A document is laid out in passes: dry ones (no path) that only measure, break
// pages and note where the anchors fall, until they settle, and then one that draws, with page
// numbers and links to the anchors the last dry pass found.
class Pages {
 public:
  // `anchors` is null for the first pass.
  Pages(const std::string& path, std::string footer, const Style& style, const Anchors* anchors);

  void SetMetadata(cairo_pdf_metadata_t key, const std::string& value);

  const Style& style() const { return style_; }
  bool Dry() const { return dry_; }
  double Y() const { return y_; }
  void Advance(double height) { y_ += height; }
  int Number() const { return page_; }
  double Room() const { return style_.Bottom() - y_; }  // left on this page

  // Starts a page unless the current one has `height` left.
  void Need(double height);
  void NewPage();

  // Notes the cursor's place as `anchor`; where an anchor lies by the last pass (page 0: not
  // known yet).
  void Mark(const std::string& anchor);
  const Anchors& Marks() const { return marks_; }
  Anchor Find(const std::string& anchor) const;

  // An outline entry leading to the cursor's place, under `parent`; returns its ID.
  int Outline(const std::string& title, int parent = kOutlineRoot, bool open = false);

  Layout Text(const Rich& text, const std::string& font, double width,
              PangoAlignment align = PANGO_ALIGN_LEFT);
  Layout Text(const std::string& markup, const std::string& font, double width,
              PangoAlignment align = PANGO_ALIGN_LEFT);
  static double Height(const Layout& layout);
  static double LineHeight(const Layout& layout, int line);
  // Draws `layout`, and makes the parts of it that `links` name lead to their anchors.
  void Draw(const Layout& layout, double x, double y, double grey = 0.0,
            const std::vector<Rich::Link>* links = nullptr);
  // A box on the page that leads to `anchor`.
  void Link(double x, double y, double width, double height, const std::string& anchor);

  // A paragraph at the cursor, on a new page if it does not fit; a list item hangs its lines
  // beside the bullet.
  void Paragraph(const Rich& text, const std::string& font, double after = 6.0);
  void Paragraph(const Rich& text) { Paragraph(text, style_.fontBody); }
  void Item(const Rich& text, const std::string& font, double after = 3.0);

  // A picture scaled to the box, framed.
  void Image(cairo_surface_t* image, double x, double y, double width, double height);
  void Rule(double y, double grey);
  void Fill(double x, double y, double width, double height, double grey);
  void Line(double x0, double y0, double x1, double y1, double width, double r, double g, double b,
            bool dashed = false);
  cairo_t* Cr() { return cr_.get(); }  // to draw what the methods above do not

  // Ends the last page and the document; returns the number of pages.
  int Finish();

 private:
  void Footer();
  void EndPage();
  std::string Destination(const std::string& anchor) const;

  std::string footer_;
  const Style& style_;
  const Anchors* anchors_;
  bool dry_;
  Surface surface_;
  Context cr_;
  Anchors marks_;
  int page_ = 0;
  double y_ = 0.0;
};

// One part of a block that stays together: its height, and how to draw it at a height.
struct Piece {
  double height = 0.0;
  std::function<void(Pages& pages, double y)> draw;
};

// Lays pieces out at the cursor: all on one page when they fit on one; else the first `glued`
// together (a heading with what follows it) and each further piece where it fits.
void Keep(Pages& pages, const std::vector<Piece>& pieces, std::size_t glued);

// Makes a PDF that cairo wrote open with its outline shown, by an update appended to the file.
void OpenWithOutline(const std::string& path);

}  // namespace corvane::manual
