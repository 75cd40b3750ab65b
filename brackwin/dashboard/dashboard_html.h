#pragma once
// The dashboard page: one HTML string written for the page renderer's small CSS
// dialect (inline styles, flex rows and columns, px sizes, hex colours), never shown
// in a browser. Texts from the loader are escaped; the fixed texts carry their own
// markup.
//
//   std::string page = brackwin::dashboard_html::to_html(dashboard, lang);
//   pagedash::PageBitmap bmp = pagedash::render_html_opts(page, 1040, 0);

#include <string>
#include <string_view>

#include "brackwin/dashboard/metrics.h"

namespace brackwin::dashboard_html {

// The page of a loader result: the setup card, the error card or one card per widget,
// inside the outer row, its texts in `lang`. Reads the dashboard only; never fails.
std::string to_html(const dashboard::Dashboard& dashboard, brackwin_core::i18n::Lang lang);

// "&" → "&amp;", then "<" → "&lt;", then ">" → "&gt;"; quotes stay as they are.
std::string esc(std::string_view text);

}  // namespace brackwin::dashboard_html
