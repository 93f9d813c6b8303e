// The vibe: the part of the store that owns the running vibe and its
// library, the renames of the library's vibes, the vibes open for editing
// beside the running one, the vibe read ahead of a switch, and the running
// vibe file's marks: its autosave deadline and the back-off of a write that
// failed, its lock, its unsaved edits (held for an explicit save once it is
// unlocked), and where the history stood when its file last held what runs.
// Its saves, locks, reverts and open documents are the vibe's files
// (`VibeFiles`, store_vibe_files.hpp); its switches on the beat, with the
// offers and video setup it puts into the sync, compose it with the rest of
// the store: they are `Store` operations, defined in switches.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/store_layers.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "ovanti-zelmor/shell/retry/backoff.hpp"

namespace zelmor::plane::parts {

// A vibe open for editing beside the running one: its records and text, the
// text its file held when opened or last written, and when it writes itself.
struct VibeDoc {
  vibes::Vibe vibe;
  std::string text;
  std::optional<std::string> saved;
  std::optional<Instant> due;
};

class Vibe {
 public:
  // The vibes folder's library; none: this hub has no vibes folder.
  const std::optional<vibes::Library>& library() const { return library_; }
  void open_library(const std::filesystem::path& dir) { library_.emplace(dir); }
  // The running vibe, changed only through the operations below.
  const vibes::OpenedVibe& running() const { return running_; }
  // Where a clip may be named by a relative path; none for the shipped vibe (ops_inputs.cpp).
  std::optional<std::filesystem::path> running_folder() const;
  // Its records (content, links, offers, looks, lock) replaced by an edit.
  void set_records(vibes::Vibe vibe) { running_.vibe = std::move(vibe); }
  // Its text as last written (or as a rename or lock rewrote it).
  void set_text(std::string text) { running_.text = std::move(text); }
  // Both at once, as a history move puts them back.
  void set_content(vibes::Vibe vibe, std::string text) {
    running_.vibe = std::move(vibe);
    running_.text = std::move(text);
  }
  // Its file's lock as its records hold it.
  void set_records_locked(bool locked) { running_.vibe.locked = locked; }
  // Its looks as the video side last set them.
  void set_looks(std::vector<vibes::VibeLook> looks) { running_.vibe.look = std::move(looks); }
  // Its `[[look]]` row at `at` becomes `look`.
  void set_look(std::size_t at, vibes::VibeLook look) { running_.vibe.look.at(at) = std::move(look); }
  // Known from now on by `name` (`shipped`: still the shipped default, not a file).
  void name_running(std::string name, bool shipped) {
    running_.name = std::move(name);
    running_.shipped = shipped;
  }
  // When its file was last modified, as read after a write or rename.
  void set_modified(std::optional<std::uint64_t> unix_ms) { running_.modified_unix_ms = unix_ms; }
  // Another vibe runs from now on; the caller settles its marks.
  void put(vibes::OpenedVibe vibe) { running_ = std::move(vibe); }
  Aliases& aliases() { return aliases_; }
  const Aliases& aliases() const { return aliases_; }
  // The vibes open beside the running one, by name.
  std::map<std::string, VibeDoc>& docs() { return docs_; }
  const std::map<std::string, VibeDoc>& docs() const { return docs_; }
  // The vibe read ahead of a switch.
  const std::optional<vibes::OpenedVibe>& ahead() const { return ahead_; }
  void set_ahead(std::optional<vibes::OpenedVibe> vibe) { ahead_ = std::move(vibe); }

  // ---- the running vibe's file ----
  // When it writes itself next; none: no write is due.
  const std::optional<Instant>& due() const { return saves_.due(); }
  void set_due(std::optional<Instant> at) { saves_.set_due(at); }
  // A write failed at `now` for `why`: the next is due after the back-off,
  // and the reason shows in its row until a write succeeds.
  void write_failed(Instant now, std::string why) { saves_.write_failed(now, std::move(why)); }
  // A write went through.
  void write_recovered() { saves_.write_recovered(); }
  const std::optional<std::string>& failure() const { return saves_.failure(); }
  bool locked() const { return locked_; }
  void set_locked(bool locked) { locked_ = locked; }
  // Whether it runs with edits its file does not have.
  bool dirty() const { return dirty_; }
  void set_dirty(bool dirty) { dirty_ = dirty; }
  // Set when a vibe with unsaved edits is unlocked: its edits wait for an
  // explicit save.
  bool held() const { return held_; }
  void set_held(bool held) { held_ = held; }
  // Where the history stood when the file last held what runs; none when
  // no position in the history matches the file.
  const std::optional<std::uint64_t>& clean_at() const { return clean_at_; }
  void set_clean_at(std::optional<std::uint64_t> at) { clean_at_ = at; }
  // The clean position is to be taken once the open edit is an entry.
  bool clean_pending() const { return clean_pending_; }
  void set_clean_pending(bool pending) { clean_pending_ = pending; }

 private:
  std::optional<vibes::Library> library_;
  vibes::OpenedVibe running_;
  Aliases aliases_;
  std::map<std::string, VibeDoc> docs_;
  std::optional<vibes::OpenedVibe> ahead_;
  Autosave saves_;
  std::optional<std::uint64_t> clean_at_ = 0;
  bool locked_ = false;
  bool dirty_ = false;
  bool held_ = false;
  bool clean_pending_ = false;
};

}  // namespace zelmor::plane::parts
