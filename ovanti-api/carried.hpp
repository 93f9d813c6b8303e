// Operations a service lists but does not carry out yet: how listings mark
// them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ovanti-api/catalogue.hpp"

namespace ovanti_api {

// How a listing marks an operation the service does not carry out yet (it
// answers "<name> is not supported by this service yet").
inline constexpr std::string_view kNotCarried = "(not in this build yet)";

// The `ctl methods` listing: one line per tool, in catalogue order: the name
// left-aligned in 22 columns (a longer one runs on), a blank, and the
// description up to its first ". " (the whole of it when it has none), line
// breaks turned into blanks. `carried` holds one flag per operation by index:
// an operation whose flag is false has `kNotCarried` and a blank before its
// description; operations past its end count as carried.
std::string methods_text(const ServiceMeta& service, std::span<const bool> carried);

}  // namespace ovanti_api
