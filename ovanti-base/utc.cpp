/*
 * Turns points in time into UTC text by two routes: a `time_point` goes through `gmtime_r` and
 * `strftime` with a fixed pattern, while `civil` works out the date from plain seconds by integer
 * arithmetic alone.
 */
#include "ovanti-base/utc.hpp"

#include <cstdio>
#include <ctime>

namespace ovanti_base::utc {
namespace {

std::tm broken_down(std::chrono::system_clock::time_point at) {
  // Rounds towards the past, not towards zero: half a second before 1970 becomes -1 and shows as
  // 23:59:59.
  const auto secs = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::string format(std::chrono::system_clock::time_point at, const char* pattern) {
  const std::tm tm = broken_down(at);
  char buf[64];
  // `strftime` returns 0 and leaves `buf` unspecified when the text does not fit, so the length
  // must come from `n`.
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string rfc3339(std::chrono::system_clock::time_point at) { return format(at, "%Y-%m-%dT%H:%M:%SZ"); }
std::string plain(std::chrono::system_clock::time_point at) { return format(at, "%Y-%m-%d %H:%M:%S"); }
std::string minute_stamp(std::chrono::system_clock::time_point at) { return format(at, "%Y-%m-%d-%H%M"); }

std::string civil(std::uint64_t unix_seconds, char date_time, char time) {
  // Days to a civil date by the proleptic Gregorian calendar, so that times
  // past the year 9999 (or time_t's reach) still give a number.
  const std::uint64_t days = unix_seconds / 86400;
  const std::uint64_t rest = unix_seconds % 86400;
  // Counts days from 1 March of year 0, which puts a leap day last in its year. Second 0 gives era
  // 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1970-01-01.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February end a year that began in March, so they take the next year's number.
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  const int n = std::snprintf(
      buf, sizeof buf, "%04llu-%02llu-%02llu%c%02llu%c%02llu%c%02llu", static_cast<unsigned long long>(year),
      static_cast<unsigned long long>(month), static_cast<unsigned long long>(day), date_time,
      static_cast<unsigned long long>(rest / 3600), time, static_cast<unsigned long long>(rest / 60 % 60),
      time, static_cast<unsigned long long>(rest % 60));
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace ovanti_base::utc
