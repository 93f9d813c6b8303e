// UTC time stamps as log lines and log heads show them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ovanti_base::utc {

// "2026-12-16T20:49:15Z": RFC 3339 to the second, as log lines begin.
std::string rfc3339(std::chrono::system_clock::time_point at);

// "2026-12-16 20:49:15": the start and panic logs' heads.
std::string plain(std::chrono::system_clock::time_point at);

// "2026-12-16-2049": the suffix of a file set aside (".unreadable-…").
std::string minute_stamp(std::chrono::system_clock::time_point at);

// The UTC civil date and time of `unix_seconds`: year-month-day, `date_time`,
// hour, `time`, minute, `time`, second; the year zero-padded to four digits,
// the rest to two ("1970-01-01T00-00-00" with 'T' and '-').
std::string civil(std::uint64_t unix_seconds, char date_time, char time);

}  // namespace ovanti_base::utc
