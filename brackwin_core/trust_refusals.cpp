/*
 * Records which places were refused and why, printing each refusal to stderr and keeping it in a
 * mutex-guarded list that refusals() copies out for later display.
 */
#include "brackwin_core/trust_refusals.h"

#include <cstdio>
#include <mutex>

#include "base/utf8.h"

namespace brackwin_core::trust {

namespace {

std::mutex& mutex() {
  static std::mutex m;
  return m;
}

std::vector<Refusal>& list() {
  // Allocated on first use and never freed, so no destructor runs at exit and late callers still
  // find the list.
  static auto* refused = new std::vector<Refusal>();
  return *refused;
}

const char* what(Place place) {
  switch (place) {
    case Place::DataFolder: return "the data folder is not used and nothing was started";
    case Place::LockFolder: return "the lock folder is not used; this instance runs on its own";
    case Place::RelayPeers: return "the paired-device list is not used; remote access does not start";
  }
  return "refused";
}

}  // namespace

void refuse(Place place, std::string detail) {
  // Printed before the lock is taken and before detail is moved into the list.
  std::fprintf(stderr, "brackwin: %s: %s\n", what(place), detail.c_str());
  std::lock_guard lock(mutex());
  list().push_back(Refusal{place, std::move(detail)});
}

// Unlike refuse, prints the translated wording, as no window exists yet to show it.
void refuse_before_any_window(Place place, std::string detail, i18n::Lang lang) {
  Refusal refusal{place, std::move(detail)};
  std::fprintf(stderr, "brackwin: %s\n", worded(lang, refusal).c_str());
  std::lock_guard lock(mutex());
  list().push_back(std::move(refusal));
}

std::vector<Refusal> refusals() {
  std::lock_guard lock(mutex());
  return list();
}

const char* refusal_key(Place place) {
  switch (place) {
    case Place::DataFolder: return "trust.refused.data_folder";
    case Place::LockFolder: return "trust.refused.lock_folder";
    case Place::RelayPeers: return "trust.refused.relay_peers";
  }
  return "trust.refused.data_folder";
}

// The refusal's place picks the message, and its detail fills the placeholder.
std::string worded(i18n::Lang lang, const Refusal& refusal) {
  return i18n::tf(lang, refusal_key(refusal.place), base::utf8::lossy(refusal.detail));
}

}  // namespace brackwin_core::trust
