/*
 * Decides where a run's journal goes, strips secrets from requests, and writes and reads the JSON
 * lines. The first append opens the file, after moving an existing one aside. From then on
 * `whole_` marks the end of the last complete line, and a failed write is cut back to it. An empty
 * `path_` switches journaling off.
 */
#include "ovanti-zelmor/setup/documents/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/file.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::documents {
namespace {

constexpr std::string_view journal_target = "zelmor::documents::journal";

}  // namespace

std::optional<Path> journal_path_for(const std::optional<config::ConfigFile>& config) {
  if (!config) return std::nullopt;
  if (config->source != config::Source::CommandLine && config->source != config::Source::User)
    return std::nullopt;
  // A bare `a.toml` has an empty parent path, so its journal is the relative `journal.jsonl` in
  // the working directory.
  return config->path.parent_path() / "journal.jsonl";
}

Path previous_of(const Path& journal) {
  Path prev = journal;
  // `replace_extension` swaps only the last extension and adds the missing dot itself.
  return prev.replace_extension("prev.jsonl");
}

std::string redact_secrets(std::string_view config_text) {
  auto doc = ovanti_toml::parse(config_text);
  if (!doc) return std::string(config_text);
  ovanti_toml::Item* mesh = doc->root.get("mesh");
  ovanti_toml::Table* table = mesh != nullptr ? mesh->any_table() : nullptr;
  // Without a key to hide, the text goes back byte for byte, not through `render`.
  if (table == nullptr || table->get("key") == nullptr) return std::string(config_text);
  save::set_value(*table, "key", ovanti_toml::Value(std::string(kRedacted)));
  return doc->render();
}

// Works on its own copy, so the caller's request keeps its real texts. `append` writes entries as
// given, so redaction has to come before it.
zelmor_api::ZelmorRequest redacted(zelmor_api::ZelmorRequest request) {
  using zelmor_api::Operation;
  if (request.operation() == Operation::Reload) {
    auto& p = request.get<static_cast<std::size_t>(Operation::Reload)>();
    if (p.config) p.config = redact_secrets(*p.config);
  }
  if (request.operation() == Operation::LayerRevert) {
    auto& p = request.get<static_cast<std::size_t>(Operation::LayerRevert)>();
    if (p.text) p.text = redact_secrets(*p.text);
  }
  return request;
}

std::string line_of(const JournalEntry& entry) {
  auto json = ovanti_serial::to_ordered_json(entry);
  // The entry holds only texts, numbers and the request's plain records.
  if (!json) return {};
  // Indent -1 keeps the object on one line, and line feeds inside strings are escaped. The
  // `replace` handler substitutes invalid UTF-8 where the default would throw.
  return json->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

void Journal::reset(std::optional<Path> path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  whole_ = 0;
  path_ = std::move(path);
}

bool Journal::open() {
  const Path prev = previous_of(*path_);
  struct stat st {};
  // The rename overwrites an older `prev` file, so one earlier run is kept. With no journal
  // present, `stat` fails and the rename is skipped.
  if (::stat(path_->c_str(), &st) == 0 && ::rename(path_->c_str(), prev.c_str()) != 0) {
    // Appending to the old file would put two runs' numbers in one file.
    logger::warn(journal_target, "plane: no journal at {}: the last run's journal could not become {}: {}",
                 path_->string(), prev.string(), ovanti_base::errno_text(errno));
    // Clearing the path makes later appends return at once, so the warning is not repeated for
    // every entry.
    path_.reset();
    return false;
  }
  fd_ = ::open(path_->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    logger::warn(journal_target, "plane: no journal at {}: {}", path_->string(),
                 ovanti_base::errno_text(errno));
    path_.reset();
    return false;
  }
  // Requests may name private settings: the journal is the owner's alone.
  (void)::fchmod(fd_, 0600);
  whole_ = ::lseek(fd_, 0, SEEK_END);
  if (whole_ < 0) whole_ = 0;
  return true;
}

void Journal::append(const JournalEntry& entry) {
  if (!path_) return;
  // Opening waits for the first entry: a run that accepts no request leaves the earlier journal in
  // place.
  if (fd_ < 0 && !open()) return;
  const std::string line = line_of(entry);
  if (line.empty()) {
    logger::error(journal_target, "plane: journal entry {} could not be written as JSON", entry.seq);
    return;
  }
  // A tail left by a write that failed is cut away first, so the new line
  // starts on a line of its own.
  if (::lseek(fd_, 0, SEEK_END) > whole_ && ::ftruncate(fd_, whole_) != 0) {
    logger::warn(journal_target, "plane: journal write failed: {}", ovanti_base::errno_text(errno));
    return;
  }
  const char* at = line.data();
  std::size_t left = line.size();
  // A write may take part of the line: if 25 of 40 bytes go out, `at` moves on by 25 and the loop
  // sends the other 15.
  while (left > 0) {
    const ssize_t n = write_some ? write_some(fd_, at, left) : ::write(fd_, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before `ftruncate` can overwrite `errno`. A write of zero bytes sets no error, so
      // EIO stands in for it.
      const int error = n < 0 ? errno : EIO;
      // Cut the part that went out; should that fail too, the next append
      // cuts it before it writes.
      (void)::ftruncate(fd_, whole_);
      logger::warn(journal_target, "plane: journal write failed: {}", ovanti_base::errno_text(error));
      return;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  // Moves on only once the full line is out, which keeps the old length available for cutting a
  // partial one.
  whole_ += static_cast<off_t>(line.size());
}

ovanti_base::Result<ReadBack> read_journal(const Path& path) {
  auto text = ovanti_base::read_all(path);
  if (!text) return std::unexpected(text.error().context("reading journal " + path.string()));
  ReadBack back;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // A broken line is counted and reading goes on; blank lines are skipped uncounted.
    auto entry = ovanti_serial::from_json_text<JournalEntry>(line);
    if (entry)
      back.entries.push_back(std::move(*entry));
    else
      ++back.unreadable;
  }
  return back;
}

}  // namespace zelmor::documents
