// The machine files' marks: the part of the store that says when the
// configuration, the inputs file and the outputs file (0, 1, 2) are written
// next and which of them are, which of the inputs and outputs files run with
// edits they do not have, the back-off of a write that failed with the
// reason the state shows, whether the first edit that will not be kept has
// said so, and whether anything was touched since the hub started. The
// writes themselves compose it with the files and the setup: they are
// `Store` operations (store.cpp, ops_config.cpp, io_layers.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/shell/retry/backoff.hpp"

namespace zelmor::plane::parts {

class MachineMarks {
 public:
  // When the armed files are written next; none: no write is due.
  const std::optional<Instant>& due() const { return due_; }
  void set_due(std::optional<Instant> at) { due_ = at; }
  // The files `hit` names are written at `at` (with any armed before).
  void arm(const std::array<bool, 3>& hit, Instant at);
  // Whether `file` is to be written when the due comes, and setting it.
  bool armed(std::size_t file) const { return armed_[file]; }
  void set_armed(std::size_t file, bool armed) { armed_[file] = armed; }
  // Whether no file is armed.
  bool none_armed() const { return !armed_[0] && !armed_[1] && !armed_[2]; }

  // Whether the inputs (1) or outputs (2) file runs with edits it does not have.
  bool dirty(std::size_t file) const { return dirty_[file]; }
  void set_dirty(std::size_t file, bool dirty) { dirty_[file] = dirty; }

  // Whether a write may be tried at `now`; when not, the due moves to the
  // back-off's next try.
  bool may_write(Instant now);
  // A write failed at `now` for `why`: the due waits for the back-off.
  void write_failed(Instant now, std::string why);
  // Every armed file was written: nothing is due and the failure is gone.
  void written();
  // The next failure starts the back-off afresh (the final flush tries at once).
  void forgive() { backoff_.recovered(); }
  // Why the last write failed; none once one went through.
  const std::optional<std::string>& failure() const { return failure_; }

  // Whether the first edit that will not be kept has said so in its answer.
  bool told_live_only() const { return told_live_only_; }
  void tell_live_only() { told_live_only_ = true; }
  // Whether the running setup was edited (or a take started or stopped)
  // since the hub started.
  bool touched() const { return touched_; }
  void touch() { touched_ = true; }

 private:
  std::optional<Instant> due_;
  std::array<bool, 3> armed_{};
  std::array<bool, 3> dirty_{};
  // A write that failed keeps its file due, retried with the back-off; the
  // reason shows in the state until a write succeeds.
  retry::Backoff backoff_{std::chrono::seconds(1), false};
  std::optional<std::string> failure_;
  bool told_live_only_ = false;
  bool touched_ = false;
};

}  // namespace zelmor::plane::parts
