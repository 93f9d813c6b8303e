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
  const std::optional<Instant>& due() const { return due_.at(); }
  void set_due(std::optional<Instant> at) { due_.set(at); }
  // The files `hit` names are written at `at` (with any armed before), or
  // sooner when the first of them has waited out the autosave's bound.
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
  // The write of `file` failed for `why`: it stays armed.
  void failed(std::size_t file, std::string why) { failures_[file] = std::move(why); }
  // A flush at `now` left files unwritten: they are tried again after the
  // back-off.
  void retry_after(Instant now);
  // `file` was written: its failure is gone.
  void written(std::size_t file) { failures_[file].reset(); }
  // Every armed file was written: nothing is due and the back-off ends.
  void all_written();
  // The next failure starts the back-off afresh (the final flush tries at once).
  void forgive() { backoff_.recovered(); }
  // Why the last write of `file` failed; none once one went through.
  const std::optional<std::string>& failure(std::size_t file) const { return failures_[file]; }

  // Whether the first edit that will not be kept has said so in its answer.
  bool told_live_only() const { return told_live_only_; }
  void tell_live_only() { told_live_only_ = true; }
  // Whether the running setup was edited (or a take started or stopped)
  // since the hub started.
  bool touched() const { return touched_; }
  void touch() { touched_ = true; }

 private:
  AutosaveDue due_;
  std::array<bool, 3> armed_{};
  std::array<bool, 3> dirty_{};
  // A write that failed keeps its file due, retried with the back-off; the
  // reason shows in that file's row until a write of it succeeds.
  retry::Backoff backoff_{std::chrono::seconds(1), false};
  std::array<std::optional<std::string>, 3> failures_;
  bool told_live_only_ = false;
  bool touched_ = false;
};

}  // namespace zelmor::plane::parts
