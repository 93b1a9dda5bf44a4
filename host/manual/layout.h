// Laying the help document out: pango text and cairo pictures on PDF pages, a cursor running
// down the frame the style gives, a new page when a block does not fit, and a footer on each.
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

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

// Text as pango markup: escaped, in the style's `code` family, and the prose's **bold**, *italic*
// and `code`.
std::string Escape(std::string_view text);
std::string Mono(std::string_view text, const Style& style);
std::string Markup(std::string_view text, const Style& style);

// A float RGB render as a cairo image: values clamped to [0, 1] (NaN as 0), as `render` writes
// 8-bit PNG.
Surface ToSurface(const std::vector<float>& rgb, int width, int height);

class Pages {
 public:
  Pages(const std::string& path, std::string footer, const Style& style);

  void SetMetadata(cairo_pdf_metadata_t key, const std::string& value);

  const Style& style() const { return style_; }
  cairo_t* Cr() { return cr_.get(); }
  double Y() const { return y_; }
  void Advance(double height) { y_ += height; }
  int Number() const { return page_; }

  // Starts a page unless the current one has `height` left.
  void Need(double height);
  void NewPage();

  // An outline entry for the cursor's place.
  void Outline(const std::string& title);

  Layout Text(const std::string& markup, const std::string& font, double width,
              PangoAlignment align = PANGO_ALIGN_LEFT);
  static double Height(const Layout& layout);
  void Draw(const Layout& layout, double x, double y, double grey = 0.0);

  // A paragraph at the cursor, on a new page if it does not fit.
  void Paragraph(const std::string& markup, const std::string& font, double indent = 0.0,
                 double after = 6.0);
  void Paragraph(const std::string& markup) { Paragraph(markup, style_.fontBody); }

  // A picture scaled to the box, framed.
  void Image(cairo_surface_t* image, double x, double y, double width, double height);
  void Rule(double y, double grey);

  // Ends the last page and the document; returns the number of pages.
  int Finish();

 private:
  void EndPage();

  std::string footer_;
  const Style& style_;
  Surface surface_;
  Context cr_;
  int page_ = 0;
  double y_ = 0.0;
};

}  // namespace corvane::manual
