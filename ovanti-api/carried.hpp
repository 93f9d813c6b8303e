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

// `methods_text`, with `carried` one flag per operation by index: an
// operation whose flag is false has `kNotCarried` and a blank before its
// description.
std::string methods_text(const ServiceMeta& service, std::span<const bool> carried);

}  // namespace ovanti_api
