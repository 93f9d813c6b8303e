// The journal on disk: one line of JSON per accepted request of a run, in
// the order the control plane accepted them, appended to `journal.jsonl`
// beside the configuration file; the previous run's journal survives as
// `journal.prev.jsonl`. The hub appends only; reading back is for replays
// and tools.
//
// Every line is one whole object, `{"seq":…,"author":…,"vibe":…,"request":…}`:
// a write that fails or stops short is cut back to the last whole line, and a
// run whose previous journal cannot be moved aside writes none, so one file
// never mixes two runs' numbers. The file is owner-only, and the secrets a
// request may carry are replaced before it is written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "zelmor-api/history/history.hpp"

namespace zelmor::documents {

using Path = std::filesystem::path;
using zelmor_api::history::JournalEntry;

// Where a run from `config` journals: beside a configuration given with
// `--config` or the user's own; none for the repository's, the built-in one
// or none at all.
std::optional<Path> journal_path_for(const std::optional<config::ConfigFile>& config);
// "journal.jsonl" → "journal.prev.jsonl".
Path previous_of(const Path& journal);

// The text that stands for a secret in the journal.
inline constexpr std::string_view kRedacted = "(redacted)";
// A configuration text with its `[mesh] key` value replaced by `kRedacted`,
// layout kept; a text that does not parse comes back as it is.
std::string redact_secrets(std::string_view config_text);
// The request as the journal keeps it: configuration texts redacted.
zelmor_api::ZelmorRequest redacted(zelmor_api::ZelmorRequest request);

// One entry's line: the compact object, keys in declared order, and a line feed.
std::string line_of(const JournalEntry& entry);

// The journal file of one run. Not thread-safe: the plane thread alone
// appends, under the store's lock.
class Journal {
 public:
  explicit Journal(std::optional<Path> path = std::nullopt) : path_(std::move(path)) {}
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // Closes any open file and journals to `path` from the next append on.
  void reset(std::optional<Path> path);

  // Writes one entry. Never fails towards the caller: a failure is logged
  // and the request it records stands.
  void append(const JournalEntry& entry);

  // Absent when this run writes no journal (also after the file could not
  // be opened or the old one moved aside).
  const std::optional<Path>& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }

  // Tests stand in for the system's write to make it fail or stop short.
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write_some;

 private:
  bool open();

  std::optional<Path> path_;
  int fd_ = -1;
  // The length of the file up to its last whole line.
  off_t whole_ = 0;
};

// The journal read back: every line that holds one whole entry, oldest
// first, and how many lines did not.
struct ReadBack {
  std::vector<JournalEntry> entries;
  std::size_t unreadable = 0;
};
ovanti_base::Result<ReadBack> read_journal(const Path& path);

}  // namespace zelmor::documents
