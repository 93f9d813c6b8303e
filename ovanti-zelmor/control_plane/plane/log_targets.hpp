// Where the plane's log lines say they come from: one name per concern,
// shared by every unit that logs for it.
#pragma once

#include <string_view>

namespace zelmor::plane::logs {

inline constexpr std::string_view store = "plane::store";
inline constexpr std::string_view history = "plane::store::history";
inline constexpr std::string_view io = "plane::store::io";
inline constexpr std::string_view disk = "plane::store::disk";
inline constexpr std::string_view routing = "plane::store::routing";
inline constexpr std::string_view switches = "plane::store::switches";
inline constexpr std::string_view vibes = "plane::store::vibes";
inline constexpr std::string_view controllers = "plane::store::controllers";
inline constexpr std::string_view video = "plane::store::video";
inline constexpr std::string_view mesh = "plane::mesh";
inline constexpr std::string_view rename = "zelmor_hub::plane::store::rename";
inline constexpr std::string_view apps = "zelmor_hub::plane::store::apps";
inline constexpr std::string_view realise = "plane::realise";
inline constexpr std::string_view plugins = "zelmor::plugins";
inline constexpr std::string_view console = "zelmor::console";

}  // namespace zelmor::plane::logs
