#pragma once
// Log lines of the UI layer (target "ui"), on standard error until the application
// logger is wired in.

#include <string>

namespace ui::detail {

enum class LogLevel { Debug, Info, Warn, Error };
void log(LogLevel level, const std::string& message);

}  // namespace ui::detail
