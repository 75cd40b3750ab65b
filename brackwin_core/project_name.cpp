/*
 * Cuts a project's name out of its path as plain text, without asking the disk: "/home/me/app//"
 * is trimmed to "/home/me/app" and gives "app".
 */
#include "brackwin_core/project_name.h"

namespace brackwin_core::state {

std::string project_name_from_root(std::string_view root) {
  std::string_view rest = root;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  const size_t sep = rest.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? rest : rest.substr(sep + 1);
  if (name.empty()) return std::string(root);
  return std::string(name);
}

}  // namespace brackwin_core::state
