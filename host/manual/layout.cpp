// The help document's pages: text and pictures at a cursor, pages and footers.
#include "manual/layout.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "support/input_error.h"

namespace corvane::manual {

void UnrefObject(void* object) { g_object_unref(object); }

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

std::string Mono(std::string_view text, const Style& style) {
  return "<span font_family=\"" + style.monoFamily + "\">" + Escape(text) + "</span>";
}

std::string Markup(std::string_view text, const Style& style) {
  std::string out;
  bool bold = false;
  bool italic = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') {
      const std::size_t end = text.find('`', i + 1);
      if (end != std::string_view::npos) {
        out += Mono(text.substr(i + 1, end - i - 1), style);
        i = end;
        continue;
      }
    }
    if (text.substr(i, 2) == "**") {
      out += bold ? "</b>" : "<b>";
      bold = !bold;
      ++i;
    } else if (text[i] == '*') {
      out += italic ? "</i>" : "<i>";
      italic = !italic;
    } else {
      out += Escape(text.substr(i, 1));
    }
  }
  if (italic) out += "</i>";
  if (bold) out += "</b>";
  return out;
}

Surface ToSurface(const std::vector<float>& rgb, int width, int height) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const auto byte = [](float value) -> std::uint32_t {
    if (!(value > 0.0f)) return 0;
    if (value >= 1.0f) return 255;
    return static_cast<std::uint32_t>(std::lround(value * 255.0f));
  };
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const float* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      row[x] = (byte(p[0]) << 16) | (byte(p[1]) << 8) | byte(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

Pages::Pages(const std::string& path, std::string footer, const Style& style)
    : footer_(std::move(footer)), style_(style), y_(style.Top()) {
  surface_.reset(cairo_pdf_surface_create(path.c_str(), style_.pageWidth, style_.pageHeight));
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
  if (page_ == 0 || y_ + height > style_.Bottom()) NewPage();
}

void Pages::NewPage() {
  if (page_ > 0) EndPage();
  ++page_;
  y_ = style_.Top();
}

void Pages::Outline(const std::string& title) {
  char link[64];
  std::snprintf(link, sizeof link, "page=%d pos=[%.0f %.0f]", page_, style_.Left(), y_);
  cairo_pdf_surface_add_outline(surface_.get(), CAIRO_PDF_OUTLINE_ROOT, title.c_str(), link,
                                CAIRO_PDF_OUTLINE_FLAG_OPEN);
}

Layout Pages::Text(const std::string& markup, const std::string& font, double width,
                   PangoAlignment align) {
  Layout layout(pango_cairo_create_layout(cr_.get()));
  const FontDescription description(pango_font_description_from_string(font.c_str()));
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
  pango_layout_set_alignment(layout.get(), align);
  pango_layout_set_markup(layout.get(), markup.c_str(), -1);
  return layout;
}

double Pages::Height(const Layout& layout) {
  int width = 0;
  int height = 0;
  pango_layout_get_size(layout.get(), &width, &height);
  return static_cast<double>(height) / PANGO_SCALE;
}

void Pages::Draw(const Layout& layout, double x, double y, double grey) {
  cairo_set_source_rgb(cr_.get(), grey, grey, grey);
  cairo_move_to(cr_.get(), x, y);
  pango_cairo_show_layout(cr_.get(), layout.get());
}

void Pages::Paragraph(const std::string& markup, const std::string& font, double indent,
                      double after) {
  const Layout layout = Text(markup, font, style_.Width() - indent);
  const double height = Height(layout);
  Need(height);
  Draw(layout, style_.Left() + indent, y_);
  y_ += height + after;
}

void Pages::Image(cairo_surface_t* image, double x, double y, double width, double height) {
  cairo_t* cr = cr_.get();
  cairo_save(cr);
  cairo_translate(cr, x, y);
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
  cairo_set_source_rgb(cr_.get(), grey, grey, grey);
  cairo_set_line_width(cr_.get(), 0.5);
  cairo_move_to(cr_.get(), style_.Left(), y);
  cairo_line_to(cr_.get(), style_.Right(), y);
  cairo_stroke(cr_.get());
}

int Pages::Finish() {
  if (page_ > 0) EndPage();
  cr_.reset();
  cairo_surface_finish(surface_.get());
  const cairo_status_t status = cairo_surface_status(surface_.get());
  surface_.reset();
  if (status != CAIRO_STATUS_SUCCESS) {
    throw InputError(std::string("writing the document failed: ") + cairo_status_to_string(status));
  }
  return page_;
}

void Pages::EndPage() {
  const double width = style_.Width();
  Rule(style_.Bottom() + style_.footerRule, style_.greyRule);
  const Layout left = Text(Escape(footer_), style_.fontCaption, width / 2);
  Draw(left, style_.Left(), style_.Bottom() + style_.footerText, style_.greyQuiet);
  const Layout right =
      Text("page " + std::to_string(page_), style_.fontCaption, width / 2, PANGO_ALIGN_RIGHT);
  Draw(right, style_.Left() + width / 2, style_.Bottom() + style_.footerText, style_.greyQuiet);
  cairo_show_page(cr_.get());
}

}  // namespace corvane::manual
