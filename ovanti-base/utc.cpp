#include "ovanti-base/utc.hpp"

#include <cstdio>
#include <ctime>

namespace ovanti_base::utc {
namespace {

std::tm broken_down(std::chrono::system_clock::time_point at) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string format(std::chrono::system_clock::time_point at, const char* pattern) {
  const std::tm tm = broken_down(at);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string rfc3339(std::chrono::system_clock::time_point at) { return format(at, "%Y-%m-%dT%H:%M:%SZ"); }
std::string plain(std::chrono::system_clock::time_point at) { return format(at, "%Y-%m-%d %H:%M:%S"); }
std::string minute_stamp(std::chrono::system_clock::time_point at) { return format(at, "%Y-%m-%d-%H%M"); }

}  // namespace ovanti_base::utc
