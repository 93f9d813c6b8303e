// What the history keeps of the documents beside the running setup: the
// running vibe's part of a capture put back, the open vibe documents a move
// reaches, the clean position that tells whether the running vibe's file
// holds what runs, and the names documents have now after their renames.
#include <filesystem>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/documents/disk.hpp"
#include "ovanti-zelmor/setup/documents/halves.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::plane {
namespace {



}  // namespace

// ---- what runs, and the running vibe's document put back ----

documents::Running parts::DocsHost::running() const {
  return {vibe_.running().name, routing_.running().name, mappings_.shown(), io_layers_.name(1),
          io_layers_.name(2)};
}

std::optional<std::string> parts::DocsHost::vibe_doc_text(std::string_view name) const {
  const auto open = vibe_.docs().find(std::string(name));
  if (open == vibe_.docs().end()) return std::nullopt;
  return open->second.text;
}

// An entry made on the running vibe's document while another vibe played:
// only that text goes back, and the vibe is put live from it.
std::expected<StatePatch, ApiError> Store::install_vibe_document(const documents::Doc& to,
                                                                 const documents::Doc& left) {
  std::vector<std::string> skipped = vibe_files_.install_docs(to.vibe_texts);
  const auto with_notes = [&](StatePatch patch) {
    patch.skipped = std::move(skipped);
    return patch;
  };
  const auto text = to.vibe_texts.find(vibe_.running().name);
  const auto was = left.vibe_texts.find(vibe_.running().name);
  if (text == to.vibe_texts.end() || (was != left.vibe_texts.end() && was->second == text->second))
    return with_notes(commit_touching(Touch::nothing));
  if (!vibe_.library())
    return std::unexpected(ApiError::failed("this hub has no vibes directory (HOME unset?)"));
  auto parsed = vibe_.library()->parse(vibe_.running().name, text->second);
  if (!parsed) return std::unexpected(ApiError::failed(parsed.error().to_string()));
  const std::filesystem::path path = vibe_.library()->path(vibe_.running().name);
  const std::optional<std::string> on_disk = read_text(path);
  StatePatch patch = apply(std::move(*parsed));
  if (on_disk == text->second) return with_notes(std::move(patch));
  // What runs is not what the file holds, and no position of the history
  // matches the file.
  vibe_.set_clean_at(std::nullopt);
  vibe_.set_clean_pending(false);
  if (vibe_files_.autosaves()) {
    vibe_.set_due(clock() + kAutosaveDelay);
  } else {
    vibe_.set_dirty(true);
  }
  if (!vibe_.running().shipped) files_.watch().files[1] = Watched{path, read_text(path), false};
  return with_notes(commit_touching(Touch::nothing));
}

// A moved document put in place, as a history move and not an edit.
std::expected<StatePatch, ApiError> parts::DocsHost::install_walked(documents::Mode mode, documents::Doc to,
                                                                    const documents::Doc& left) {
  context_.set_history_moving(true);
  auto installed = [&]() -> std::expected<StatePatch, ApiError> {
    if (mode == documents::Mode::vibe_document) return captures_.install_vibe_document(to, left);
    if (mode == documents::Mode::other_vibe) documents::keep_vibe_half(to, left);
    return captures_.install_doc(std::move(to));
  }();
  context_.set_history_moving(false);
  return installed;
}

// ---- the names documents have now ----

std::string parts::DocsHost::vibe_alias(std::string_view name) const {
  return vibe_files_.alias(name);
}

std::string parts::DocsHost::routing_alias(std::string_view name) const {
  return documents::follow_renames(routing_.aliases().names(), name);
}

std::string parts::DocsHost::inputs_alias(std::string_view name) const {
  return documents::follow_renames(io_layers_.renames(1).names(), name);
}

std::string parts::DocsHost::outputs_alias(std::string_view name) const {
  return documents::follow_renames(io_layers_.renames(2).names(), name);
}

bool parts::DocsHost::vibe_exists(std::string_view name) const {
  return vibe_.docs().contains(std::string(name)) ||
         (vibe_.library() && vibe_.library()->entries().exists(name));
}

bool parts::DocsHost::routing_exists(std::string_view name) const {
  return routing_files_.exists(name);
}

void parts::DocsHost::write_routings(const documents::Doc& to, const documents::Doc& left) {
  routing_files_.write_others(to.routing_texts, left.routing_texts);
}

// ---- vibes ----

// The vibe's part of a capture: its content, lock and text, the open
// documents (with the running vibe's text as it would be written, when the
// capture asks for `texts`), and the set list.
void parts::VibeFiles::save_doc(documents::Doc& doc, bool texts) const {
  doc.settings.vibe = vibe_.running().vibe;
  doc.settings.vibe_text = vibe_.running().text;
  doc.settings.set_vibes = core_.setup().set_vibes;
  for (const auto& [name, open] : vibe_.docs()) doc.vibe_texts.emplace(name, open.text);
  if (!texts) return;
  if (auto text = projection()) doc.vibe_texts.insert_or_assign(vibe_.running().name, std::move(*text));
}

void parts::VibeFiles::restore_doc(const documents::Doc& doc, Installing& installing) {
  for (std::string& note : install_docs(doc.vibe_texts)) installing.skipped.push_back(std::move(note));
  if (auto note = install(doc.settings)) installing.skipped.push_back(std::move(*note));
  core_.edit_setup().set_vibes = doc.settings.set_vibes;
}

// Open documents take the texts a history move reached, by their
// current names; the running vibe is left to the install. A note for
// each text that no longer reads.
std::vector<std::string> parts::VibeFiles::install_docs(const std::map<std::string, std::string>& texts) {
  std::vector<std::string> notes;
  for (const auto& [recorded, text] : texts) {
    const std::string name = alias(recorded);
    if (name == vibe_.running().name) continue;
    const auto open = vibe_.docs().find(name);
    if (open != vibe_.docs().end() && open->second.text == text) continue;
    if (!vibe_.library()) continue;
    auto parsed = vibe_.library()->parse(name, text);
    if (!parsed) {
      notes.push_back(fmt::format("vibe {} not put back: {}", name, parsed.error().to_string()));
      logger::warn(logs::history, "plane: {}", notes.back());
      continue;
    }
    parts::VibeDoc doc;
    doc.vibe = std::move(parsed->vibe);
    doc.text = text;
    doc.saved = open != vibe_.docs().end() ? open->second.saved : read_text(vibe_.library()->path(name));
    // Written back like any edit of the document, and never over a file
    // that changed on disk.
    if (!doc.vibe.locked && !vibes::newer_format(doc.vibe)) doc.due = context_.now() + kAutosaveDelay;
    vibe_.docs().insert_or_assign(name, std::move(doc));
  }
  return notes;
}

// The running vibe's part of a captured document put in place; a note
// when its lock could not be written.
std::optional<std::string> parts::VibeFiles::install(const documents::Settings& settings) {
  bool changed = false;
  std::optional<std::string> note;
  if (settings.vibe.locked != vibe_.running().vibe.locked) {
    // The walk goes on without the lock: the history has moved already.
    if (auto written = write_lock(settings.vibe.locked); !written) {
      note = fmt::format("undo could not write the vibe's lock: {}", written.error().message);
      logger::warn(logs::history, "plane: {}", *note);
    }
    changed = true;
  }
  if (!(settings.vibe == vibe_.running().vibe) || settings.vibe_text != vibe_.running().text) {
    const std::optional<double> before = running_tempo();
    vibe_.set_content(settings.vibe, settings.vibe_text);
    offer_tempo(before);
    video_setup_.set_looks(vibes::looks(vibe_.running().vibe.look));
    vibe_.set_locked(vibe_.running().vibe.locked);
    changed = true;
  }
  if (changed && autosaves()) vibe_.set_due(context_.now() + kAutosaveDelay);
  return note;
}

// The history position of the nearest edit, from where the history
// stands up to its start, that changed the vibe now called `name`.
std::uint64_t parts::VibeFiles::last_touch(std::string_view name) const {
  const auto& tree = history_.tree();
  std::uint64_t id = tree.current();
  for (const auto* node = tree.node(id); node != nullptr;) {
    if (node->tx && node->tx->tx.touches_vibe && alias(node->tx->tx.vibe) == name) return id;
    if (!node->parent) break;
    id = *node->parent;
    node = tree.node(id);
  }
  return 0;
}

// The running vibe's file holds what runs: the clean position is taken
// now, or once the edit being recorded has become an entry.
void parts::VibeFiles::mark_clean() {
  const auto& open = history_.open();
  if (open && !open->gesture) {
    vibe_.set_clean_pending(true);
    return;
  }
  vibe_.set_clean_pending(false);
  vibe_.set_clean_at(last_touch(vibe_.running().name));
}

// After an edit became an entry and after a history move: the clean
// position noted as pending is taken, and the unsaved-edits flag of a
// vibe file that does not save itself follows from it.
void parts::VibeFiles::settle_clean() {
  const auto& open = history_.open();
  if (vibe_.clean_pending() && !(open && !open->gesture)) {
    vibe_.set_clean_pending(false);
    vibe_.set_clean_at(last_touch(vibe_.running().name));
  }
  if (vibe_.running().shipped) return;
  if (autosaves()) {
    if (context_.history_moving()) vibe_.set_dirty(false);
    return;
  }
  vibe_.set_dirty(!vibe_.clean_at() || *vibe_.clean_at() != last_touch(vibe_.running().name));
}

}  // namespace zelmor::plane
