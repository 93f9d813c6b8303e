// The machine files as the hub last read and wrote them: the part of the
// store that keeps, per machine file (the configuration, the inputs file,
// the outputs file: 0, 1, 2), the texts written for each rendering of the
// settings, the rendering of a shipped file the hub has not written yet, the
// writer that renders the inputs and outputs files, the disk watch of every
// file the hub writes, and the files set aside at start with the keys they
// held that were not read. Where and when a file is written composes it
// with the setup and the marks: those stay `Store` operations (store.cpp,
// ops_config.cpp, io_layers.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"
#include "zelmor-api/state/files.hpp"

namespace zelmor_api {
struct ZelmorApiReloadParams;
}

namespace zelmor::plane {
class Store;
}  // namespace zelmor::plane

namespace zelmor::plane::parts {

class Files {
 public:
  // How a machine file's text is made from the store's records: one writer
  // per file, given the file's current text, renders the settings onto it.
  // The configuration's is built in; the inputs and outputs files get theirs
  // from the setup writers (`plug_setup_writers`), which `Store::make` plugs
  // in. None: the file has no place of its own and is not written.
  using Writer = std::function<std::expected<std::string, std::string>(const Store&, std::string_view text)>;
  // A rendering of the settings onto the text given, as the store makes it.
  using Render = std::function<std::expected<std::string, std::string>(std::string_view text)>;

  // What was read and written of `file`.
  Written& written(std::size_t file) { return written_[file]; }
  const Written& written(std::size_t file) const { return written_[file]; }
  // The text the file's record started from; the last file's for a part
  // beyond the machine files.
  const std::string& base(std::size_t part) const {
    return written_[std::min(part, written_.size() - 1)].base;
  }

  // The rendering of a shipped file the hub has not written: a write that
  // would give the same text is left out. Reset once the file is written.
  std::optional<std::string>& shipped_rendering(std::size_t file) { return shipped_[file]; }

  const Writer& writer(std::size_t file) const { return writers_[file]; }
  void set_writer(std::size_t file, Writer writer) { writers_[file] = std::move(writer); }

  // The text to write for `text` now on the disk: settings that come back
  // to a state written before give back the very text written then; new
  // settings are rendered onto the file's current text, so that an edit
  // made by hand is kept.
  std::expected<std::string, std::string> save_text(std::size_t file, std::string_view text,
                                                    const Render& render);

  // The files the hub reads back from the disk when they change under it.
  DiskWatch& watch() { return watch_; }
  const DiskWatch& watch() const { return watch_; }
  // ---- what the disk watch found (reload.cpp) ----
  // Whether slot's file changed under the hub (reported once), and the
  // slot's file recorded as seen now.
  bool changed_under(std::size_t slot);
  // Fills each absent text of a reload with its file's text when that
  // changed on disk.
  void complete_reload(zelmor_api::ZelmorApiReloadParams& request) const;
  // The configuration's text as the store knows it.
  const std::string& known_config() const;

  // The files set aside as the hub read them, with the keys not read.
  std::vector<zelmor_api::state::Ignored>& ignored() { return ignored_; }
  const std::vector<zelmor_api::state::Ignored>& ignored() const { return ignored_; }

  // The configuration's keys the hub does not read, with the text they were
  // found in: found again only when the text the store knows changes.
  struct ConfigUnread {
    std::string text;
    std::vector<std::string> keys;
  };
  ConfigUnread& config_unread() const { return config_unread_; }

 private:
  std::array<Written, 3> written_;
  std::array<std::optional<std::string>, 3> shipped_;
  std::array<Writer, 3> writers_;
  DiskWatch watch_;
  std::vector<zelmor_api::state::Ignored> ignored_;
  mutable ConfigUnread config_unread_;
};

}  // namespace zelmor::plane::parts
