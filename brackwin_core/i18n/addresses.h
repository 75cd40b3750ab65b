#pragma once
// The maker's web pages and support mailbox that interface texts point to. They are
// build-time settings (pass -DBRACKWIN_STATUS_PAGE_URL=\"...\",
// -DBRACKWIN_DOWNLOAD_PAGE_URL=\"...\" or -DBRACKWIN_SUPPORT_EMAIL=\"...\"), inserted
// verbatim into the texts of every language; the defaults live under the reserved
// example domain until the real pages exist.

#include <string_view>

#define BRACKWIN_STATUS_PAGE_PLACEHOLDER "https://status.brackwin.example"
#ifndef BRACKWIN_STATUS_PAGE_URL
#define BRACKWIN_STATUS_PAGE_URL BRACKWIN_STATUS_PAGE_PLACEHOLDER
#endif
#define BRACKWIN_DOWNLOAD_PAGE_PLACEHOLDER "https://brackwin.example/download"
#ifndef BRACKWIN_DOWNLOAD_PAGE_URL
#define BRACKWIN_DOWNLOAD_PAGE_URL BRACKWIN_DOWNLOAD_PAGE_PLACEHOLDER
#endif
#ifndef BRACKWIN_SUPPORT_EMAIL
#define BRACKWIN_SUPPORT_EMAIL "support@brackwin.example"
#endif

namespace brackwin_core::i18n {

// Named by "err.network".
inline constexpr std::string_view kStatusPageUrl = BRACKWIN_STATUS_PAGE_URL;
// Whether the build names a real status page; the placeholder must not be shown as one.
inline constexpr bool kStatusPageConfigured =
    !kStatusPageUrl.empty() && kStatusPageUrl != std::string_view(BRACKWIN_STATUS_PAGE_PLACEHOLDER);
// Named by "pair.noapp".
inline constexpr std::string_view kDownloadPageUrl = BRACKWIN_DOWNLOAD_PAGE_URL;
// Whether the build names a real page for the phone app; a build without one says that
// there is no phone app for it ("pair.noapp_none") rather than show the placeholder.
inline constexpr bool kDownloadPageConfigured =
    !kDownloadPageUrl.empty() && kDownloadPageUrl != std::string_view(BRACKWIN_DOWNLOAD_PAGE_PLACEHOLDER);
// The support mailbox the settings' "cs-email" link writes to.
inline constexpr std::string_view kSupportEmail = BRACKWIN_SUPPORT_EMAIL;

}  // namespace brackwin_core::i18n
