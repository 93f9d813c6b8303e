// Lenient reading: a key the hub does not read never makes a file
// unreadable; it is listed once and stays in the file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/config/keys.hpp"

namespace zelmor::config::loose {

// The configuration read from `text` without the moved keys of `lists`,
// with the full list: moved keys first ("{} (lives in {})"), then the keys
// the reader skipped.
Result<Loose> read(std::string_view text, std::string_view label, std::span<const keys::Rules> lists,
                   const keys::LayerNames& names);
// The same of a text already read.
Result<Loose> read(doc::Document document, std::string_view label, std::span<const keys::Rules> lists,
                   const keys::LayerNames& names);

// Reports a list once: a warning "{label}: ignored keys this hub doesn't
// read, left in the file: {…}", and the same line in the start log when one
// is given. An empty list reports nothing.
void note(const std::optional<Path>& start_log, std::string_view label, const std::vector<std::string>& unread);

// "ignored keys this hub doesn't read, left in the file: {}".
std::string ignored(const std::vector<std::string>& unread);

// Appends one entry to the start log: a head line with the time and the
// program's version, then the line. Never fails; a failed write is told on
// standard error.
void start_log_note(const std::optional<Path>& start_log, std::string_view line);

}  // namespace zelmor::config::loose
