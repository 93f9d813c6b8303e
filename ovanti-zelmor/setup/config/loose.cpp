/*
 * Turns a setup text into a configuration plus a list of the keys that were not read, and reports
 * such a list. Both read overloads strip the moved keys and meet in read_stripped, which puts the
 * notes on those keys before the keys the reader skipped. note takes a list of that form, words it
 * through ignored, logs it as a warning and passes the same line to start_log_note.
 */
#include "ovanti-zelmor/setup/config/loose.hpp"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdio>

#include <fmt/format.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/utc.hpp"
#include "ovanti-zelmor/setup/config/log.hpp"

namespace zelmor::config::loose {

namespace {

Result<Loose> read_stripped(const keys::Stripped& stripped, std::string_view label,
                            const keys::LayerNames& names) {
  // A document handed over by strip spares parsing the text again. Without one the text is parsed
  // here, and a failure is returned without the notes on moved keys.
  Result<Loose> parsed =
      stripped.document ? loose_parse(*stripped.document, label) : loose_parse(stripped.text, label);
  if (!parsed) return parsed;
  std::vector<std::string> unread;
  for (const keys::Found& f : stripped.found) unread.push_back(keys::note(f, names));
  unread.insert(unread.end(), parsed->unread.begin(), parsed->unread.end());
  parsed->unread = std::move(unread);
  return parsed;
}

}  // namespace

Result<Loose> read(std::string_view text, std::string_view label, std::span<const keys::Rules> lists,
                   const keys::LayerNames& names) {
  return read_stripped(keys::strip(text, lists, true), label, names);
}

Result<Loose> read(doc::Document document, std::string_view label, std::span<const keys::Rules> lists,
                   const keys::LayerNames& names) {
  return read_stripped(keys::strip(std::move(document), lists, true), label, names);
}

std::string ignored(const std::vector<std::string>& unread) {
  // A file of thousands of stray tables names the first few, not every one
  // on a line of its own length.
  constexpr std::size_t kNamed = 20;
  std::string joined;
  // With 23 keys the first 20 are named and " and 3 more" follows; with exactly 20 there is no
  // tail.
  for (std::size_t i = 0; i < unread.size() && i < kNamed; ++i) {
    if (i > 0) joined += ", ";
    joined += unread[i];
  }
  if (unread.size() > kNamed) joined += fmt::format(" and {} more", unread.size() - kNamed);
  return fmt::format("ignored keys this hub doesn't read, left in the file: {}", joined);
}

void note(const std::optional<Path>& start_log, std::string_view label, const std::vector<std::string>& unread) {
  if (unread.empty()) return;
  std::string line = fmt::format("{}: {}", label, ignored(unread));
  log_warn(line);
  start_log_note(start_log, line);
}

void start_log_note(const std::optional<Path>& start_log, std::string_view line) {
  if (!start_log) return;
  std::string_view trimmed = line;
  // Trailing whitespace goes so that the entry ends in a single newline even when the caller's
  // line already had one.
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\n' || trimmed.back() == '\t' ||
                              trimmed.back() == '\r')) {
    trimmed.remove_suffix(1);
  }
  const std::string entry = fmt::format("── {} UTC · ovanti-zelmor {}\n{}\n",
                                        ovanti_base::utc::plain(std::chrono::system_clock::now()), ZELMOR_VERSION,
                                        trimmed);
  // The note is not lost when the log cannot take it: it goes to standard
  // error whole, after what kept it out.
  auto cannot = [&](const std::string& why) {
    std::fprintf(stderr, "ovanti-zelmor: could not write %s: %s\n%s\n", start_log->c_str(), why.c_str(),
                 entry.c_str());
  };
  std::error_code ec;
  // A bare file name has no parent to create, and a folder that already exists is no error.
  if (start_log->has_parent_path()) std::filesystem::create_directories(start_log->parent_path(), ec);
  if (ec) return cannot(ec.message());
  std::FILE* out = std::fopen(start_log->c_str(), "a");
  if (out == nullptr) return cannot(ovanti_base::errno_text(errno));
  const bool written = std::fwrite(entry.data(), 1, entry.size(), out) == entry.size();
  // Saved before fclose, which may change errno. The close runs even after a short write, and its
  // result counts too, since buffered bytes may fail only when they are flushed there.
  const int write_errno = errno;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) cannot(ovanti_base::errno_text(written ? errno : write_errno));
}

}  // namespace zelmor::config::loose
