// The vibe's files: the running vibe's autosave with its lock and hold, its
// saves, locks and reverts, the library's entries, the set list, and the
// vibes open for editing beside the running one, with the clean position
// that tells whether the running vibe's file holds what runs. It works on
// the vibe part (store_vibe.hpp) and commits through the store's commit; the
// vibe edits that join the looks or the beat (`vibe_edit`, `link_set_tempo`)
// and the switches on the beat stay with the store. Defined in
// vibe_docs.cpp and doc_history.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/store_commits.hpp"

namespace zelmor::plane::parts {

// The running vibe's quantum when it sets one, else the configuration's:
// the beats to a bar of the clips, the shaders and the hub's clock.
double quantum_in_force(const Vibe& vibe, const Running& core);

class VibeFiles {
 public:
  using SaveAnswer = std::expected<zelmor_api::layers::LayerSaved, ApiError>;
  // The configuration's text as the hub writes it, from the text on disk
  // (the shipped vibe's save names its new file there).
  using ConfigText = std::function<std::expected<std::string, std::string>(std::string_view)>;

  VibeFiles(Commits& commits, Vibe& vibe, Running& core, Files& files, const Context& context,
            Switches& switches, const documents::Record& history, VideoSetup& video_setup,
            const Senders& senders, const Routing& routing, ConfigText config_text)
      : commits_(commits),
        vibe_(vibe),
        core_(core),
        files_(files),
        context_(context),
        switches_(switches),
        history_(history),
        video_setup_(video_setup),
        senders_(senders),
        routing_(routing),
        config_text_(std::move(config_text)) {}

  // ---- the running vibe ----
  bool autosaves() const;
  void flush(Instant now);
  void warn_unsaved() const;
  std::expected<std::filesystem::path, std::string> write();
  std::expected<std::filesystem::path, std::string> write_shipped();
  SaveAnswer save(const std::optional<std::string>& name);
  SaveAnswer save_as(const std::string& name);
  // The running vibe as a copy would be written: never locked.
  std::expected<std::string, std::string> current_text() const;
  std::expected<StatePatch, ApiError> lock(bool locked, const std::optional<std::string>& name);
  std::expected<void, ApiError> write_lock(bool locked);
  std::expected<std::string, ApiError> revert_text(const std::optional<std::string>& name) const;
  std::expected<StatePatch, ApiError> revert(const std::optional<std::string>& name,
                                             std::optional<std::string> text);
  SaveAnswer saved(const std::string& name) const;
  zelmor_api::layers::LayerState state() const;
  // The running vibe's text as it would be written now; none when it does not render.
  std::optional<std::string> projection() const;
  // Before a switch puts `vibe` live; whether the running vibe's edits were unsaved.
  bool hand_over(vibes::OpenedVibe& vibe);
  // After a vibe went live with edits its file does not have.
  StatePatch live_with_edits();
  // The running vibe's records after an edit of its own keys, written as
  // its other edits are.
  StatePatch keep_running(vibes::Vibe edited);
  // A vibe put live at once (a revert of the running vibe).
  std::expected<StatePatch, ApiError> put_live(vibes::OpenedVibe vibe);
  std::optional<double> running_tempo() const;
  // The hub's beat takes the running vibe's tempo: offered when a vibe goes
  // live or its tempo changes under it (edit, undo, redo, revert) from `before`;
  // its bar (`quantum_in_force`) each time, so that the clock and the clips
  // count the same bars.
  void offer_tempo(std::optional<double> before = std::nullopt) const;
  // A vibe ready in memory; none: it must be read from its file.
  std::expected<std::optional<vibes::OpenedVibe>, ApiError> ready(const std::string& name) const;

  // ---- the library ----
  SaveAnswer make_new(const std::string& name, const std::optional<std::string>& from);
  std::expected<void, ApiError> remove(const std::string& name);
  std::expected<zelmor_api::layers::LayerReport, ApiError> load(const std::string& name);
  zelmor_api::layers::LayerList list() const;
  std::expected<StatePatch, ApiError> set_list(const std::vector<std::string>& names);
  SaveAnswer rename(const std::string& from, const std::string& to);

  // ---- open documents ----
  std::expected<void, ApiError> open_doc(const std::string& name);
  std::expected<zelmor_api::layers::OpenDoc, ApiError> open(const std::string& name);
  std::expected<StatePatch, ApiError> set_doc(const std::string& name, std::string text);
  std::expected<StatePatch, ApiError> close(const std::string& name, bool discard);
  std::expected<std::filesystem::path, std::string> write_doc_file(const std::string& name);
  std::expected<std::string, ApiError> doc_revert_text(const std::string& name) const;
  void flush_docs(Instant now);

  // ---- the vibes in the history (doc_history.cpp) ----
  // The vibe's part of a capture, and that part put back.
  void save_doc(documents::Doc& doc, bool texts) const;
  void restore_doc(const documents::Doc& doc, Installing& installing);
  // Open documents take the texts a history move reached; a note per text that fails.
  std::vector<std::string> install_docs(const std::map<std::string, std::string>& texts);
  // The running vibe's part of a capture put in place; a note when its lock fails.
  std::optional<std::string> install(const documents::Settings& settings);
  // The history position of the last edit that changed the vibe now called `name`.
  std::uint64_t last_touch(std::string_view name) const;
  // The clean position taken now (or once the edit being recorded is an
  // entry); one noted as pending taken, with the unsaved-edits flag.
  void mark_clean();
  void settle_clean();
  // The vibe's current name after its renames.
  std::string alias(std::string_view name) const;

 private:
  // The vibe as its file now reads, its looks as they run: the file rounds
  // a look's amount and a level's span to three decimals, the engine and
  // the state keep what was set.
  void put_written(vibes::OpenedVibe vibe);
  Commits& commits_;
  Vibe& vibe_;
  Running& core_;
  Files& files_;
  const Context& context_;
  Switches& switches_;
  const documents::Record& history_;
  VideoSetup& video_setup_;
  const Senders& senders_;
  const Routing& routing_;
  ConfigText config_text_;
  // The bar last offered to the clock; none: the one it started with.
  mutable std::optional<double> offered_quantum_;
};

}  // namespace zelmor::plane::parts
