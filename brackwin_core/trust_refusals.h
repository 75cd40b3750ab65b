#pragma once
// The places the program refused to trust at start (another account made them, or may
// change them): each is said on stderr when it is refused, and a window says it on
// screen, since a launch from the desktop has no terminal to read.

#include <string>
#include <vector>

#include "brackwin_core/i18n/i18n.h"

namespace brackwin_core::trust {

enum class Place {
  DataFolder,  // nothing starts
  LockFolder,  // the window runs without the single-instance lock
  RelayPeers,  // the relay node does not start
};

struct Refusal {
  Place place;
  std::string detail;  // which path and what is wrong with it
  bool operator==(const Refusal&) const = default;
};

// Records the refusal and says it on stderr.
void refuse(Place place, std::string detail);
// The same for a refusal that no window will show (nothing starts): said on stderr as
// a window would word it, in `lang`.
void refuse_before_any_window(Place place, std::string detail, i18n::Lang lang);

// What was refused so far in this process, in order.
std::vector<Refusal> refusals();

// The catalogue key that words a refusal in the window (its placeholder takes the detail).
const char* refusal_key(Place place);
// The refusal as the window words it, in `lang`.
std::string worded(i18n::Lang lang, const Refusal& refusal);

}  // namespace brackwin_core::trust
