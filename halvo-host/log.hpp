// The library's log lines, through the real-time layer's sink, each under
// the module path that speaks.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "ovanti-rt/log.hpp"

namespace halvo_host::log {

using ovanti_rt::log::Level;

template <typename... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  ovanti_rt::log::write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace halvo_host::log
