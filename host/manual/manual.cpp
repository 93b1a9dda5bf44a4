// The help document (document.h makes it); here the fonts' libraries around it.
#include "manual/manual.h"

#include <pango/pangocairo.h>

#include "corvane/host/sanitizers.h"
#include "manual/document.h"

// Pango matches fonts on threads of its own and hands the results over through glib's locks,
// which ThreadSanitizer does not see (glib is not built with it), so it would report the
// hand-over as races. They are left out of its reports, for the font libraries alone.
#if defined(CORVANE_THREAD_SANITIZER)
extern "C" const char* __tsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "race:libfontconfig.so\nrace:libpangoft2-1.0.so\nrace:libpango-1.0.so\n"
         "race:libglib-2.0.so\n";
}
#endif

// Fontconfig keeps the fonts it matched for the life of the process. Letting them go at the
// end (FcFini, cairo_debug_reset_static_data) is only safe once pango's own font threads have
// let go of them too, which nothing can wait for: done early, cairo aborts on fonts still in
// use. So they stay, and the leak check is told that fontconfig's cache is not a leak.
#if defined(CORVANE_ADDRESS_SANITIZER)
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\n";
}
#endif

namespace corvane::manual {

ManualStats WriteManual(const ManualOptions& options, formats::OutputFile& output) {
  // Pango's default font map is let go afterwards, also after a failure, so that the fonts it
  // holds are not kept from one document to the next.
  struct ReleaseFonts {
    ~ReleaseFonts() { pango_cairo_font_map_set_default(nullptr); }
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
