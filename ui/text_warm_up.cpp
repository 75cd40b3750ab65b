#include "ui/text_warm_up.h"

#include <pango/pangocairo.h>

#include <atomic>
#include <thread>

#include "ui/style.h"

namespace ui {

namespace {

// Latin, digits and Hangul: the scripts the window's own texts use in every language
// up to the fallback faces of CJK, so that those faces are opened too.
constexpr const char* kWarmUpSample = "Brackwin 0123456789 — Workspace 작업 공간 ワーク 工作";

void lay_out_sample(PangoContext* context, const char* family, int weight) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, family);
  pango_font_description_set_absolute_size(fd, 13 * PANGO_SCALE);
  pango_font_description_set_weight(fd, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  pango_layout_set_text(layout, kWarmUpSample, -1);
  // Measuring shapes the text and reads the glyphs' extents: the faces are opened.
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  g_object_unref(layout);
}

}  // namespace

void warm_up_text() {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  std::thread([] {
    // A font map of this thread's own: the window's text system keeps its own on the UI
    // thread. Both share the font configuration and the opened faces, which stay open
    // only while a font of either map holds them: this map is kept for the process's
    // life, so that they are still open when the first frame needs them.
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    for (int weight : {400, 600}) lay_out_sample(context, kSansFamily, weight);
    lay_out_sample(context, kMonoFamily, 400);
  }).detach();
}

}  // namespace ui
