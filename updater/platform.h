#pragma once
// Where the update check looks: the platform key of this build in the manifest, and
// the download endpoint's base address.

#include <string>
#include <string_view>

namespace updater {

// "linux-x86_64" or "linux-aarch64" for the `uname` machine "x86_64" or "aarch64";
// "unknown" for any other machine, which has no published build.
std::string_view platform_key_for(std::string_view machine);
// The key of the machine this process runs on.
std::string platform_key();

// BRACKWIN_UPDATE_BASE when set and not blank, else the configured default; without a
// trailing "/".
std::string update_base();
// The manifest address: the base followed by "/tideway-latest.json".
std::string manifest_url(std::string_view base);

}  // namespace updater
