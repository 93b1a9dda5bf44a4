// The help document (document.h makes it); here the fonts' libraries around it.
#include "manual/manual.h"

#include <fontconfig/fontconfig.h>

#include "manual/document.h"

// Pango matches fonts on threads of its own and hands the results over through glib's locks,
// which ThreadSanitizer does not see (glib is not built with it), so it would report the
// hand-over as races. They are left out of its reports, for the font libraries alone.
#if defined(__SANITIZE_THREAD__)
#define CORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_THREAD_SANITIZER 1
#endif
#endif
#if defined(CORVANE_THREAD_SANITIZER)
extern "C" const char* __tsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "race:libfontconfig.so\nrace:libpangoft2-1.0.so\nrace:libpango-1.0.so\n"
         "race:libglib-2.0.so\n";
}
#endif

namespace corvane::manual {

ManualStats WriteManual(const ManualOptions& options, formats::OutputFile& output) {
  // Pango's font map and fontconfig keep what they loaded for the life of the process; they are
  // let go afterwards, also after a failure, so that a leak check finds nothing left.
  struct ReleaseFonts {
    ~ReleaseFonts() {
      pango_cairo_font_map_set_default(nullptr);
      cairo_debug_reset_static_data();
      FcFini();
    }
  } releaseFonts;
  ManualStats stats;
  {
    Document document(options, stats);
    document.Write(output.TempPath());
  }
  output.Commit();
  return stats;
}

}  // namespace corvane::manual
