// What the history keeps of the documents beside the running setup: the
// running vibe's part of a capture put back, the open vibe documents a move
// reaches, the clean position that tells whether the running vibe's file
// holds what runs, and the names documents have now after their renames.
#include <filesystem>

#include <fmt/format.h>

#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/setup/documents/disk.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::plane {
namespace {

constexpr std::string_view target = "plane::store::history";

bool newer(const vibes::Vibe& vibe) { return vibe.format && *vibe.format > vibes::FORMAT; }

}  // namespace

// ---- the names documents have now ----

std::string Store::routing_alias(std::string_view name) const {
  return documents::follow_renames(routing_aliases_, name);
}

std::string Store::inputs_alias(std::string_view name) const {
  return documents::follow_renames(io_renames_[0], name);
}

std::string Store::outputs_alias(std::string_view name) const {
  return documents::follow_renames(io_renames_[1], name);
}

bool Store::vibe_exists(std::string_view name) const {
  return docs_.contains(std::string(name)) || (vibes_ && vibes_->entries().exists(name));
}

bool Store::routing_exists(std::string_view name) const {
  if (!setup_.folder_paths.routing) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(routing::path(*setup_.folder_paths.routing, name), ec);
}

void Store::write_routings(const documents::Doc& to, const documents::Doc& left) {
  write_routings(to.routing_texts, left.routing_texts);
}

// ---- vibes ----

std::vector<std::string> Store::install_docs(const std::map<std::string, std::string>& texts) {
  std::vector<std::string> notes;
  for (const auto& [recorded, text] : texts) {
    const std::string name = vibe_alias(recorded);
    if (name == vibe_.name) continue;
    const auto open = docs_.find(name);
    if (open != docs_.end() && open->second.text == text) continue;
    if (!vibes_) continue;
    auto parsed = vibes_->parse(name, text);
    if (!parsed) {
      notes.push_back(fmt::format("vibe {} not put back: {}", name, parsed.error().to_string()));
      logger::warn(target, "plane: {}", notes.back());
      continue;
    }
    VibeDoc doc;
    doc.vibe = std::move(parsed->vibe);
    doc.text = text;
    doc.saved = open != docs_.end() ? open->second.saved : read_text(vibes_->path(name));
    // Written back like any edit of the document, and never over a file
    // that changed on disk.
    if (!doc.vibe.locked && !newer(doc.vibe)) doc.due = clock() + kAutosaveDelay;
    docs_.insert_or_assign(name, std::move(doc));
  }
  return notes;
}

std::optional<std::string> Store::install_vibe(const documents::Settings& settings) {
  bool changed = false;
  std::optional<std::string> note;
  if (settings.vibe.locked != vibe_.vibe.locked) {
    // The walk goes on without the lock: the history has moved already.
    if (auto written = write_lock(settings.vibe.locked); !written) {
      note = fmt::format("undo could not write the vibe's lock: {}", written.error().message);
      logger::warn(target, "plane: {}", *note);
    }
    changed = true;
  }
  if (!(settings.vibe == vibe_.vibe) || settings.vibe_text != vibe_.text) {
    vibe_.vibe = settings.vibe;
    vibe_.text = settings.vibe_text;
    video_setup_.set_looks(vibes::looks(vibe_.vibe.look));
    vibe_locked_ = vibe_.vibe.locked;
    changed = true;
  }
  if (changed && vibe_autosaves()) vibe_due_ = clock() + kAutosaveDelay;
  return note;
}

std::uint64_t Store::last_touch(std::string_view name) const {
  const auto& tree = history_.tree();
  std::uint64_t id = tree.current();
  for (const auto* node = tree.node(id); node != nullptr;) {
    if (node->tx && node->tx->tx.touches_vibe && vibe_alias(node->tx->tx.vibe) == name) return id;
    if (!node->parent) break;
    id = *node->parent;
    node = tree.node(id);
  }
  return 0;
}

void Store::mark_clean() {
  const auto& open = history_.open();
  if (open && !open->gesture) {
    vibe_clean_pending_ = true;
    return;
  }
  vibe_clean_pending_ = false;
  vibe_clean_at_ = last_touch(vibe_.name);
}

void Store::settle_clean() {
  const auto& open = history_.open();
  if (vibe_clean_pending_ && !(open && !open->gesture)) {
    vibe_clean_pending_ = false;
    vibe_clean_at_ = last_touch(vibe_.name);
  }
  if (vibe_.shipped) return;
  if (vibe_autosaves()) {
    if (history_moving) vibe_dirty_ = false;
    return;
  }
  vibe_dirty_ = !vibe_clean_at_ || *vibe_clean_at_ != last_touch(vibe_.name);
}

}  // namespace zelmor::plane
