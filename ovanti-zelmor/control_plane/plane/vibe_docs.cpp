// The running vibe and the vibe library: autosave with its lock and hold,
// saving, locking, reverting, the library's operations, the set list, and
// the vibes open for editing beside the running one.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/setup_text.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/config/shipped.hpp"
#include "ovanti-zelmor/setup/documents/disk.hpp"
#include "ovanti-zelmor/setup/shaders/edit.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "ovanti-zelmor/setup/writers/common.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;

namespace {

// The refusal for requests that need the vibe library when there is none. `revert` also starts its
// parse result from it, so a running vibe that is neither shipped nor backed by a library is
// refused with this sentence.
constexpr const char* kNoVibes = "this hub has no vibes directory (HOME unset?)";

using refusal::failed;
using refusal::invalid;
using refusal::q;


// The word written after `kind =`. Anything other than `vibe` comes out as `knob`, so another
// offer kind needs its own word here before it can be saved as itself.
std::string_view kind_word(vibes::OfferKind kind) { return kind == vibes::OfferKind::vibe ? "vibe" : "knob"; }

// The vibe's keys written into its text: `format`, `locked`, `[link]`, the
// `[[look]]` tables and the `[[offer]]` rows. Comments, keys the hub does
// not read and values that already say the same stay as they are.
std::expected<std::string, std::string> write_into(std::string_view given, const vibes::Vibe& vibe) {
  std::string text(given);
  // The look tables are written again only when the text does not read or reads to other looks
  // than the vibe's. With equal looks the text goes on untouched, so the user's layout of those
  // tables survives a save that changes only, say, the tempo.
  if (auto read = vibes::Vibe::read(given, "the vibe"); !read || !(read->vibe.look == vibe.look)) {
    auto with_looks = vibes::write_looks(given, vibes::looks(vibe.look));
    if (!with_looks) return std::unexpected(with_looks.error());
    text = std::move(*with_looks);
  }
  // Parsed after the looks are in, since the rest of the edits are made on this document and it
  // must already hold the new tables.
  auto doc = ovanti_toml::parse(text);
  if (!doc) return std::unexpected(doc.error().context("parsing the vibe for save").to_string());
  ovanti_toml::Table& root = doc->root;
  // The format is set here only where the key is absent; a number already in the text stays.
  if (!root.contains("format")) save::set_value(root, "format", ovanti_toml::Value(std::int64_t{vibes::FORMAT}));
  // An unlocked vibe whose text has no `locked` key gains none. Where the key is there it is
  // always brought into line, so `locked = true` becomes `locked = false` after an unlock instead
  // of staying behind.
  if (vibe.locked || root.contains("locked")) save::set_value(root, "locked", ovanti_toml::Value(vibe.locked));
  // What the text says now, to be compared with the vibe key by key. If the text does not read as
  // a vibe this stays empty, and each link value or offer the vibe has then counts as changed and
  // is written.
  vibes::Vibe before;
  if (auto read = vibes::Vibe::read(text, "the vibe")) before = std::move(read->vibe);
  const vibes::VibeLink was = before.link.value_or(vibes::VibeLink{});
  if (vibe.link) {
    ovanti_toml::Table& link = save::table_at(root, "link", false);
    // Only a value that is present and different is set. With `tempo = 120` and `quantum = 4` in
    // the text and a vibe at 128 and 4, the tempo line changes and the quantum line is left alone.
    // A value the vibe does not have removes nothing.
    if (vibe.link->tempo && vibe.link->tempo != was.tempo)
      save::set_value(link, "tempo", ovanti_toml::Value(*vibe.link->tempo));
    if (vibe.link->quantum && vibe.link->quantum != was.quantum)
      save::set_value(link, "quantum", ovanti_toml::Value(*vibe.link->quantum));
  }
  // With the same offers the rows stay where they are, comments included. Past this line all of
  // them are taken out and laid again at the end of the text.
  if (before.offer == vibe.offer) return doc->render();
  // A row that does not read was left out of the hub's reading, not of the
  // user's file: it is written back as it stands, for the user to mend.
  std::vector<std::string> unread;
  if (const ovanti_toml::Item* rows = root.get("offer"); rows && rows->array_of_tables())
    for (const ovanti_toml::Table& row : rows->array_of_tables()->rows)
      if (!writers::detail::reads_as<vibes::VibeOffer>(row)) unread.push_back(ovanti_toml::render_alone(row));
  // The unread rows must be collected before this, because it drops every `[[offer]]` row. The new
  // ones can simply be added as text after the render: in TOML an `[[offer]]` header starts a
  // table of the root whatever table came before it.
  root.remove("offer");
  std::string out = doc->render();
  // Ends an unfinished last line first, since a header has to start on a line of its own, then
  // leaves one blank line before the row.
  const auto row_start = [&out] {
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\n[[offer]]\n";
  };
  for (const vibes::VibeOffer& offer : vibe.offer) {
    row_start();
    out += fmt::format("name = {}\nkind = {}\n", ovanti_toml::basic_string(offer.name),
                       ovanti_toml::basic_string(kind_word(offer.kind)));
    if (offer.to) out += fmt::format("to = {}\n", ovanti_toml::basic_string(*offer.to));
  }
  // Kept rows follow the vibe's own offers, so a row that did not read moves behind those that
  // did. Their text is put under a fresh header from `row_start`.
  for (const std::string& row : unread) {
    row_start();
    out += row;
  }
  return out;
}


// One edit of the vibe's own keys applied to a parsed vibe; the refusal
// sentence otherwise. A look edit is its mix's (`edited_mix`).
std::expected<void, std::string> apply_edit(vibes::Vibe& vibe, const ly::LayerEdit& edit) {
  if (const auto* tempo = std::get_if<ly::edit::Tempo>(&edit)) {
    // An absent value passes, and both ends of a range are allowed. A value that is not a number
    // fails both comparisons and is refused. Both checks come before the vibe is changed, so a
    // good tempo with a bad quantum changes neither.
    const bool tempo_ok = !tempo->tempo || (*tempo->tempo >= 20.0 && *tempo->tempo <= 999.0);
    const bool quantum_ok = !tempo->quantum || (*tempo->quantum >= 1.0 && *tempo->quantum <= 16.0);
    if (!tempo_ok || !quantum_ok) return std::unexpected("tempo is 20..=999 bpm, quantum 1..=16 beats");
    // Starts from the link the vibe has, so an edit that gives only a tempo of 128 to a vibe at
    // 120 bpm and 4 beats leaves 128 and 4.
    vibes::VibeLink link = vibe.link.value_or(vibes::VibeLink{});
    if (tempo->tempo) link.tempo = tempo->tempo;
    if (tempo->quantum) link.quantum = tempo->quantum;
    vibe.link = link;
    return {};
  }
  if (const auto* offers = std::get_if<ly::edit::Offers>(&edit)) {
    // The new list is built aside and put in place only once every name has passed; a refusal at
    // the third offer leaves the old list whole. The edit replaces the list, it does not add to
    // it.
    std::vector<vibes::VibeOffer> next;
    for (const ly::VibeOffer& o : offers->offers) {
      if (o.name.empty() || o.name.find('/') != std::string::npos)
        return std::unexpected(fmt::format("an offer's name is one path segment, not {}", q(o.name)));
      next.push_back(vibes::VibeOffer{
          o.name, o.kind == ly::OfferKind::vibe ? vibes::OfferKind::vibe : vibes::OfferKind::knob, o.to});
    }
    vibe.offer = std::move(next);
  }
  // An edit that is neither a tempo nor an offer list arrives here with the vibe unchanged.
  // `vibe_edit` sends look edits another way before it calls this.
  return {};
}

}  // namespace

// ---- the running vibe ----

// Whether the running vibe writes itself 500 ms after an edit.
bool parts::VibeFiles::autosaves() const {
  // Saving the shipped vibe means making a new file in the library and naming it in the
  // configuration, so it needs both a library and a configuration that may be written.
  if (vibe_.running().shipped) return vibe_.library().has_value() && core_.config_writable();
  // `held` is set when a vibe with unsaved edits is unlocked and keeps those edits from being
  // written until an explicit save clears it.
  return !vibe_.running().vibe.locked && !vibe_.held() && !vibes::newer_format(vibe_.running().vibe);
}

// Writes a pending autosave of the running vibe (a failed one is retried
// with the back-off); commits when it wrote.
void parts::VibeFiles::flush(Instant now) {
  // Only asks whether a write is pending, not whether its time has come: `hand_over` relies on
  // this to write ahead of time. `now` serves only to time the next try after a failure.
  if (!vibe_.due()) return;
  // Cleared before anything is tried, so every early return below also ends the pending write.
  // Only the failure branch at the end has it tried again.
  vibe_.set_due(std::nullopt);
  if (vibe_.running().shipped) {
    // The conditions of `autosaves` are asked again, because a lock, a hold or the configuration
    // may have changed between the edit that set the time and this write.
    if (!vibe_.library() || !core_.config_writable()) return;
  } else if (vibe_.running().vibe.locked || vibe_.held() || vibes::newer_format(vibe_.running().vibe)) {
    return;
  }
  // No autosave writes over a file someone else changed.
  if (auto& watched = files_.watch().files[vibe_.running().shipped ? 0 : 1]; watched && watched->known) {
    // Slot 0 watches the configuration, slot 1 the running vibe's own file. The text on disk is
    // compared with the text last known from it, and a file that cannot be read does not hold the
    // write back.
    const auto now_text = read_text(watched->path);
    if (now_text && *now_text != *watched->known) {
      if (!watched->told)
        logger::warn(logs::vibes, "plane: {} changed on disk: not saved over it until `reload`", watched->path.string());
      // `told` keeps the warning to one per change while later edits keep coming here. The edits
      // are shown as unsaved, since no write is pending for them any more.
      watched->changed = watched->told = true;
      vibe_.set_dirty(true);
      commits_.commit_touching(Touch::nothing);
      return;
    }
  }
  auto written = vibe_.running().shipped ? write_shipped() : write();
  if (written) {
    // The path is logged from the result because a shipped vibe is saved under a name chosen
    // during the write.
    logger::info(logs::vibes, "plane: vibe saved to {}", written->string());
    vibe_.write_recovered();
  } else {
    // Kept due and shown dirty: the write is tried again after the back-off.
    logger::warn(logs::vibes, "plane: vibe autosave failed: {}", written.error());
    // A pending write is not shown as dirty by itself, so a failed one has to say so here. `flush`
    // commits after this in both cases, which brings the failure into the state as well.
    vibe_.set_dirty(true);
    vibe_.write_failed(now, fmt::format("vibe {} not saved: {}", vibe_.running().name, written.error()));
  }
  commits_.commit_touching(Touch::nothing);
}

// At the final flush: edits of the running vibe that are still not in its
// file go with the hub, so the log says which vibe and why.
void parts::VibeFiles::warn_unsaved() const {
  // The first reason that holds is the one logged. A locked vibe whose file also changed on disk
  // is reported as locked; the last sentence is reached only when no other condition explains the
  // unsaved edits.
  if (!vibe_.dirty()) return;
  const auto& running = vibe_.running();
  const auto& watched = files_.watch().files[running.shipped ? 0 : 1];
  std::string why;
  if (running.shipped && !core_.config_writable())
    why = "the built-in configuration is never written (layer_save_as a name to keep them)";
  else if (running.vibe.locked)
    why = "its file is locked (layer_lock it off and layer_save to keep them)";
  else if (vibe_.held())
    why = "they were held for an explicit layer_save when it was unlocked";
  else if (vibes::newer_format(running.vibe))
    why = "its file is of a newer format than this hub writes";
  else if (watched && watched->changed)
    why = "its file changed on disk and is not saved over";
  else
    why = "its last write failed";
  logger::warn(logs::vibes, "plane: quitting with unsaved edits to vibe {}: not saved: {}", q(running.name),
               why);
}

// Used after a save, with the vibe as read back from its file. Its look rows are taken from the
// looks now on the video mixes, so a save never changes the picture. `put_live` goes the other way
// and gives the vibe's looks to the mixes.
void parts::VibeFiles::put_written(vibes::OpenedVibe vibe) {
  vibe_.put(std::move(vibe));
  vibe_.set_looks(vibes::rows(video_setup_.looks()));
}

std::expected<std::filesystem::path, std::string> parts::VibeFiles::write() {
  if (!vibe_.library()) return std::unexpected("no vibes directory");
  const std::filesystem::path path = vibe_.library()->path(vibe_.running().name);
  auto rendered = write_into(vibe_.running().text, vibe_.running().vibe);
  if (!rendered) return std::unexpected(rendered.error());
  // A file that already says the same is not written again, but everything after this still runs,
  // so the vibe ends up clean either way. A missing file differs from any text and is written.
  if (read_text(path) != *rendered) {
    if (auto made = vibe_.library()->write(vibe_.running().name, *rendered); !made)
      return std::unexpected(made.error().to_string());
  }
  // Read back so that the running text and records are what the file holds; the next save is made
  // by editing that text.
  auto read = vibe_.library()->read(vibe_.running().name);
  if (!read) return std::unexpected(read.error().to_string());
  put_written(std::move(*read));
  vibe_.set_locked(vibe_.running().vibe.locked);
  vibe_.set_dirty(false);
  vibe_.write_recovered();
  mark_clean();
  // The watch takes the text just written as known. Without this the next `flush` would find the
  // hub's own save different from the known text and treat it as someone else's change.
  files_.watch().files[1] = Watched{path, read_text(path), false};
  return path;
}

std::expected<std::filesystem::path, std::string> parts::VibeFiles::write_shipped() {
  if (!vibe_.library()) return std::unexpected("no vibes directory");
  if (!core_.config_writable())
    return std::unexpected(
        "running from the repo's or the built-in zelmor.toml, which is never written: save it with vibe_save_as or "
        "create_user_config");
  // The shipped vibe has no file of its own, so its first save picks a name not yet taken. From
  // there on it is an ordinary vibe of the library, and later saves go through `write`.
  const std::string name = vibe_.library()->entries().free_name(vibes::SHIPPED_NAME);
  auto rendered = write_into(vibe_.running().text, vibe_.running().vibe);
  if (!rendered) return std::unexpected(rendered.error());
  if (auto named = vibes::check_name(name); !named) return std::unexpected(named.error().to_string());
  if (vibe_.library()->entries().exists(name))
    return std::unexpected(fmt::format("vibe {} already exists", q(name)));
  auto made = vibe_.library()->write(name, *rendered);
  if (!made) return std::unexpected(made.error().to_string());
  // The configuration names the new vibe under `[layers] vibe`: a file is
  // named there even when it is called `default`.
  const std::string was = vibe_.running().name;
  // The new name is in place before `config_text_` makes the configuration's text. The old name is
  // kept in `was`, and a failure below puts it back together with the shipped mark, so the hub
  // goes on running the shipped vibe.
  vibe_.name_running(name, false);
  auto rewritten = save::rewrite(
      core_.config()->path,
      [&](std::string_view text) -> save::Result<std::string> {
        auto out = config_text_(text);
        if (!out) return ovanti_base::fail(out.error());
        return std::move(*out);
      },
      save::Ceiling(owner_only_with_key));
  if (!rewritten) {
    vibe_.name_running(was, true);
    return std::unexpected(rewritten.error().to_string());
  }
  logger::info(logs::vibes, "plane: the shipped default vibe is now {}", made->string());
  auto read = vibe_.library()->read(name);
  if (!read) {
    vibe_.name_running(was, true);
    return std::unexpected(read.error().to_string());
  }
  put_written(std::move(*read));
  vibe_.set_locked(vibe_.running().vibe.locked);
  vibe_.set_dirty(false);
  vibe_.write_recovered();
  // Lets a name still used elsewhere for the shipped vibe lead to the new file through `alias`.
  // When the free name is the shipped name itself there is nothing to follow.
  if (name != vibes::SHIPPED_NAME) vibe_.aliases().note(std::string(vibes::SHIPPED_NAME), name);
  mark_clean();
  // Both files were written here, so both watches are renewed; either one left old would make the
  // next autosave take this save for a foreign change.
  files_.watch().files[0] = Watched{core_.config()->path, read_text(core_.config()->path), false};
  files_.watch().files[1] = Watched{*made, read_text(*made), false};
  return *made;
}

std::expected<ly::LayerSaved, ApiError> parts::VibeFiles::save(const std::optional<std::string>& name) {
  // No name means the running vibe. Any other name has to be open as a document already; saving
  // does not open one.
  if (!name || *name == vibe_.running().name) {
    if (vibe_.running().vibe.locked)
      return std::unexpected(
          failed(fmt::format("vibe {} is locked: unlock it to save, or vibe_save_as", vibe_.running().name)));
    if (vibes::newer_format(vibe_.running().vibe))
      return std::unexpected(failed(
          fmt::format("vibe {} has a newer format: vibe_save_as to keep it here", vibe_.running().name)));
    if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
    // The explicit save takes the place of the pending autosave, which would otherwise write the
    // same edits once more.
    vibe_.set_due(std::nullopt);
    auto written = vibe_.running().shipped ? write_shipped() : write();
    if (!written) return std::unexpected(failed(written.error()));
    // An explicit save is what ends the hold left by unlocking, and from the next edit on the vibe
    // saves itself again.
    vibe_.set_held(false);
    vibe_.write_recovered();
    commits_.commit_touching(Touch::nothing);
    return ly::LayerSaved{vibe_.running().name, written->string()};
  }
  auto doc = vibe_.docs().find(*name);
  if (doc == vibe_.docs().end())
    return std::unexpected(failed(fmt::format("vibe {} is not open (vibe_open it first)", q(*name))));
  if (doc->second.vibe.locked)
    return std::unexpected(failed(fmt::format("vibe {} is locked: unlock it to save, or vibe_save_as", *name)));
  if (vibes::newer_format(doc->second.vibe))
    return std::unexpected(failed(fmt::format("vibe {} has a newer format: vibe_save_as to keep it here", *name)));
  // This refuses a file that changed on disk since the document last matched it, so even an
  // explicit save does not write over someone else's edit.
  auto written = write_doc_file(*name);
  if (!written) return std::unexpected(failed(written.error()));
  commits_.commit_touching(Touch::nothing);
  return ly::LayerSaved{*name, written->string()};
}

std::expected<ly::LayerSaved, ApiError> parts::VibeFiles::save_as(const std::string& name) {
  if (auto named = vibes::check_name(name); !named) return std::unexpected(invalid(named.error().to_string()));
  // The copy is made from the running vibe with its edits but without its lock, so saving a locked
  // vibe under a new name gives one that can be edited and saved.
  auto text = current_text();
  if (!text) return std::unexpected(failed(text.error()));
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  // A save under a new name never replaces a vibe that is there, not even one nobody has open.
  if (vibe_.library()->entries().exists(name))
    return std::unexpected(failed(fmt::format("vibe {} already exists", q(name))));
  auto made = vibe_.library()->write(name, *text);
  if (!made) return std::unexpected(failed(made.error().to_string()));
  auto read = vibe_.library()->read(name);
  if (!read) return std::unexpected(failed(read.error().to_string()));
  put_written(std::move(*read));
  vibe_.set_locked(vibe_.running().vibe.locked);
  files_.watch().files[1] = Watched{*made, read_text(*made), false};
  // The marks belonged to the vibe left behind. The new file already holds all the edits, so a
  // hold would stop its autosave for no reason and a pending write would only repeat this one.
  vibe_.set_held(false);
  vibe_.set_dirty(false);
  vibe_.set_clean_at(last_touch(name));
  vibe_.set_clean_pending(false);
  vibe_.set_due(std::nullopt);
  vibe_.write_recovered();
  commits_.commit_touching(Touch::nothing);
  return saved(name);
}

std::expected<std::string, std::string> parts::VibeFiles::current_text() const {
  vibes::Vibe unlocked = vibe_.running().vibe;
  unlocked.locked = false;
  auto text = write_into(vibe_.running().text, unlocked);
  // For an unlocked vibe the text is final, and a `locked = false` the user wrote stays. For a
  // locked one `write_into` has just turned the key into `locked = false`, and the lines below
  // take it out so that the copy shows no trace of the lock.
  if (!text || !vibe_.running().vibe.locked) return text;
  auto doc = ovanti_toml::parse(*text);
  if (!doc) return std::unexpected(doc.error().to_string());
  doc->root.remove("locked");
  return doc->render();
}

std::expected<StatePatch, ApiError> parts::VibeFiles::lock(bool locked,
                                                           const std::optional<std::string>& name) {
  if (!name || *name == vibe_.running().name) {
    if (vibe_.running().shipped)
      return std::unexpected(failed("the shipped default vibe can't be locked: vibe_save_as a name first"));
    // Asking for the lock the vibe already has writes no file and keeps a hold or a pending write
    // as it is.
    if (locked == vibe_.running().vibe.locked) return commits_.commit_touching(Touch::nothing);
    // A write still pending counts as edits the file does not have.
    const bool had_edits = vibe_.dirty() || vibe_.due().has_value();
    // A failed write returns before any of the marks below are changed.
    if (auto done = write_lock(locked); !done) return std::unexpected(done.error());
    if (!had_edits) mark_clean();
    // Unlocking must not by itself write edits made under the lock. A locked vibe that was edited
    // is dirty; after the unlock it is held, `autosaves` stays false, and the edits wait for an
    // explicit save. A clean vibe is not held and autosaves at once.
    vibe_.set_held(!locked && vibe_.dirty());
    // A lock taken over a pending write keeps the edits as unsaved ones.
    if (locked && vibe_.due()) {
      vibe_.set_due(std::nullopt);
      vibe_.set_dirty(true);
    }
    return commits_.commit_touching(Touch::nothing);
  }
  // A vibe that is not open yet is opened for this and stays open as a document afterwards. One
  // that is open already keeps its edits.
  if (auto opened = open_doc(*name); !opened) return std::unexpected(opened.error());
  auto doc = vibe_.docs().find(*name);
  if (doc == vibe_.docs().end())
    return std::unexpected(failed(fmt::format("vibe {} is not open (vibe_open it first)", q(*name))));
  if (vibes::newer_format(doc->second.vibe))
    return std::unexpected(failed(fmt::format("vibe {} has a newer format: it is never written here", *name)));
  if (locked == doc->second.vibe.locked) return commits_.commit_touching(Touch::nothing);
  // Taken before `saved` is renewed below, because the question is whether there were unsaved
  // edits before the lock changed.
  const bool dirty = !doc->second.saved || *doc->second.saved != doc->second.text;
  auto rendered = with_lock(doc->second.text, locked);
  if (!rendered) return std::unexpected(failed(rendered.error()));
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  const std::filesystem::path path = vibe_.library()->path(*name);
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    // The lock is put into the file's own text, not into the document's. The file changes by its
    // lock alone, and unsaved edits stay in the document.
    auto rewritten = save::rewrite(path, [&](std::string_view text) -> save::Result<std::string> {
      auto out = with_lock(text, locked);
      if (!out) return ovanti_base::fail(out.error());
      return std::move(*out);
    });
    if (!rewritten) return std::unexpected(failed(rewritten.error().to_string()));
  }
  // The file now carries the new lock, so its text is taken again as the saved one. A clean
  // document stays clean when both texts come out alike, and one with edits still differs.
  if (auto now = read_text(path)) doc->second.saved = *now;
  auto patch = set_doc(*name, std::move(*rendered));
  // `set_doc` plans an autosave for an unlocked document. With edits from before, that write is
  // taken back, so that unlocking alone does not save them; the next edit plans one again.
  if (patch && dirty) vibe_.docs()[*name].due.reset();
  return patch;
}

std::expected<void, ApiError> parts::VibeFiles::write_lock(bool locked) {
  // A vibe of a newer format is never written here, so its lock is kept only in the running
  // records and its file stays as it is.
  if (!vibe_.running().shipped && !vibes::newer_format(vibe_.running().vibe)) {
    if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
    const std::filesystem::path path = vibe_.library()->path(vibe_.running().name);
    // As with an open document, only the lock goes into the file's text. The file comes first:
    // when it cannot be written, the running text and lock are still as they were.
    auto rewritten = save::rewrite(path, [&](std::string_view text) -> save::Result<std::string> {
      auto out = with_lock(text, locked);
      if (!out) return ovanti_base::fail(out.error());
      return std::move(*out);
    });
    if (!rewritten) return std::unexpected(failed(rewritten.error().to_string()));
    auto text = with_lock(vibe_.running().text, locked);
    if (!text) return std::unexpected(failed(text.error()));
    vibe_.set_text(std::move(*text));
    std::error_code ec;
    vibe_.set_modified(std::filesystem::exists(path, ec) ? std::optional(layers::modified_unix_ms(path))
                                                         : std::nullopt);
    // The lock was a write of the hub's own, so the new text becomes the known one; otherwise the
    // next autosave would be refused as a foreign change.
    files_.watch().files[1] = Watched{path, read_text(path), false};
  }
  vibe_.set_records_locked(locked);
  vibe_.set_locked(locked);
  return {};
}

// Only fetches the text a revert would go back to and changes nothing: the built-in text for the
// shipped vibe, the file's for any other. `revert` takes such a text from its caller or fetches it
// here.
std::expected<std::string, ApiError> parts::VibeFiles::revert_text(
    const std::optional<std::string>& name) const {
  if (name && *name != vibe_.running().name) return doc_revert_text(*name);
  if (vibe_.running().shipped) return std::string(config::shipped::vibe());
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  const std::filesystem::path path = vibe_.library()->path(vibe_.running().name);
  auto text = ovanti_base::read_all(path);
  if (!text)
    return std::unexpected(failed(fmt::format("no vibe {} ({}): {}", q(vibe_.running().name), path.string(),
                                              text.error().to_string())));
  return std::move(*text);
}

std::expected<StatePatch, ApiError> parts::VibeFiles::revert(const std::optional<std::string>& name,
                                                             std::optional<std::string> text) {
  if (name && *name != vibe_.running().name) {
    if (!vibe_.docs().contains(*name))
      return std::unexpected(failed(fmt::format("vibe {} is not open (vibe_open it first)", q(*name))));
    if (!text) {
      auto read = doc_revert_text(*name);
      if (!read) return std::unexpected(read.error());
      text = std::move(*read);
    }
    // The text is taken both as the saved one and as the document's, so the two agree and the
    // document shows no unsaved edits. The write that `set_doc` plans is then dropped, as there is
    // nothing to save.
    vibe_.docs()[*name].saved = *text;
    auto patch = set_doc(*name, *text);
    if (patch) vibe_.docs()[*name].due.reset();
    return patch;
  }
  if (!text) {
    auto read = revert_text(std::nullopt);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  }
  // Starts as the refusal and is replaced by one of the two parses below; only a vibe with neither
  // a shipped text nor a library keeps it.
  ovanti_base::Result<vibes::OpenedVibe> parsed = std::unexpected(ovanti_base::Error(kNoVibes));
  if (vibe_.running().shipped)
    parsed = vibes::OpenedVibe::shipped_as(*text);
  else if (vibe_.library())
    parsed = vibe_.library()->parse(vibe_.running().name, *text);
  if (!parsed) return std::unexpected(failed(parsed.error().to_string()));
  // A pending switch is cancelled only once the text has parsed. A revert that is refused leaves
  // both the switch and the running vibe alone.
  switches_.vibe().cancel();
  return put_live(std::move(*parsed));
}

std::expected<StatePatch, ApiError> parts::VibeFiles::put_live(vibes::OpenedVibe vibe) {
  // Has to be read before `put` replaces the vibe, as the old tempo is not to be had afterwards
  // and `offer_tempo` is given it.
  const std::optional<double> before = running_tempo();
  vibe_.put(std::move(vibe));
  offer_tempo(before);
  video_setup_.set_looks(vibes::looks(vibe_.running().vibe.look));
  vibe_.set_locked(vibe_.running().vibe.locked);
  // The old vibe's hold goes before `autosaves` is asked below. Were it still set, a text that
  // differs from the file would be marked dirty and never written by itself.
  vibe_.set_held(false);
  vibe_.set_due(std::nullopt);
  vibe_.write_recovered();
  vibe_.set_dirty(false);
  mark_clean();
  // A text other than the file's is an edit of the running vibe.
  if (!vibe_.running().shipped && vibe_.library()) {
    const auto on_disk = read_text(vibe_.library()->path(vibe_.running().name));
    // A missing file counts as different too. For example, an unlocked vibe put live with a text
    // its file does not have is due to be written after the autosave delay, while a locked one is
    // only shown as dirty.
    if (on_disk != vibe_.running().text) {
      vibe_.set_clean_at(std::nullopt);
      vibe_.set_clean_pending(false);
      if (autosaves())
        vibe_.set_due(context_.now() + kAutosaveDelay);
      else
        vibe_.set_dirty(true);
    }
  }
  return commits_.commit_touching(Touch::sync);
}

// Before a switch puts `vibe` live: the running vibe's pending write is
// made and its unsaved edits stay open as a document; a vibe open as a
// document takes its edits live. Whether those were unsaved.
bool parts::VibeFiles::hand_over(vibes::OpenedVibe& vibe) {
  // The vibe left keeps its edits: a pending write is made now, and edits
  // its file does not have stay open as a document.
  if (vibe_.due()) flush(context_.now());
  // Asked after the flush: a write that went through left the vibe clean, and nothing needs
  // keeping. When the vibe coming in has the same name no document is made, since the edits would
  // otherwise come straight back below.
  if (!vibe_.running().shipped && vibe_.dirty() && vibe_.library() && vibe.name != vibe_.running().name) {
    if (auto text = projection()) {
      if (auto read = vibes::Vibe::read(*text, vibe_.running().name)) {
        // The saved text is what the file holds now, so the document shows the edits as unsaved.
        // It has no write time: it is written after a further edit or an explicit save, not by
        // itself.
        vibe_.docs().insert_or_assign(
            vibe_.running().name,
            parts::VibeDoc{std::move(read->vibe), *text,
                           read_text(vibe_.library()->path(vibe_.running().name)), std::nullopt});
      } else {
        logger::warn("plane::store::docs", "plane: vibe {} not kept open: {}", vibe_.running().name,
                     read.error().to_string());
      }
    }
  }
  // A vibe open as a document goes live with its edits.
  auto doc = vibe_.docs().find(vibe.name);
  if (doc == vibe_.docs().end()) return false;
  // Worked out before the text is moved away. A document without a saved text counts as unsaved.
  const bool unsaved = !doc->second.saved || *doc->second.saved != doc->second.text;
  vibe.vibe = std::move(doc->second.vibe);
  vibe.text = std::move(doc->second.text);
  // The running vibe is not also kept as an open document; `open_doc` keeps to the same rule. Two
  // copies under one name could each be saved over the other.
  vibe_.docs().erase(doc);
  return unsaved;
}

StatePatch parts::VibeFiles::live_with_edits() {
  vibe_.set_clean_at(std::nullopt);
  vibe_.set_clean_pending(false);
  vibe_.set_dirty(true);
  // Cleared first, so that a shipped vibe or a missing library does not leave the watch on the
  // file of the vibe that ran before.
  files_.watch().files[1].reset();
  if (vibe_.library() && !vibe_.running().shipped) {
    const auto path = vibe_.library()->path(vibe_.running().name);
    files_.watch().files[1] = Watched{path, read_text(path), false};
  }
  // The document's own write went with it: the running vibe writes them as
  // it writes any edit of its own.
  if (autosaves()) vibe_.set_due(context_.now() + kAutosaveDelay);
  return commits_.commit_touching(Touch::nothing);
}

// Gives the path the library has for the name without looking whether a file is there; the callers
// have just written it.
std::expected<ly::LayerSaved, ApiError> parts::VibeFiles::saved(const std::string& name) const {
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  return ly::LayerSaved{name, vibe_.library()->path(name).string()};
}

ly::LayerState parts::VibeFiles::state() const {
  ly::LayerState st;
  st.current = vibe_.running().name;
  st.origin = vibe_.running().shipped ? ly::LayerOrigin::shipped : ly::LayerOrigin::file;
  st.autosave = autosaves();
  st.locked = vibe_.running().vibe.locked;
  st.dirty = vibe_.dirty();
  std::vector<std::string> seen;
  for (const vibes::VibeLook& look : vibe_.running().vibe.look) {
    // Each mix is looked up once, however many looks it has. With rows for `a`, `a` and `b` and a
    // routing that has only `a`, the result is one missing name, `b`.
    if (std::find(seen.begin(), seen.end(), look.mix) != seen.end()) continue;
    seen.push_back(look.mix);
    const auto& mixes = routing_.running().routing.video_mixes;
    const bool known =
        std::any_of(mixes.begin(), mixes.end(), [&](const auto& m) { return m.name == look.mix; });
    if (!known) st.missing.push_back(ly::MissingName{"video_mix", look.mix});
  }
  if (const auto& pending = switches_.vibe().pending())
    st.pending = ly::PendingSwitch{pending->name, pending->due_us, std::nullopt, false};
  // A write that failed says so until one goes through; else why the last
  // switch failed.
  st.failed = vibe_.failure() ? vibe_.failure() : switches_.vibe().failed();
  for (const auto& [name, doc] : vibe_.docs()) {
    // A document is dirty as soon as its text differs from the one last known in its file, so one
    // whose autosave is still pending is listed as dirty too.
    st.open.push_back(ly::OpenDoc{name, !doc.saved || *doc.saved != doc.text,
                                  !doc.vibe.locked && !vibes::newer_format(doc.vibe), doc.vibe.locked});
  }
  st.set = core_.setup().set_vibes;
  return st;
}

// ---- the library ----

std::expected<ly::LayerSaved, ApiError> parts::VibeFiles::make_new(const std::string& name,
                                                                   const std::optional<std::string>& from) {
  if (auto named = vibes::check_name(name); !named) return std::unexpected(invalid(named.error().to_string()));
  // Without a source the running vibe is copied. The words `current` and `empty` are tried before
  // the open documents and the library, so they mean the running vibe and a bare one, not files of
  // those names.
  const std::string source = from.value_or("current");
  std::string text;
  if (source == "current" || source == vibe_.running().name) {
    auto current = current_text();
    if (!current) return std::unexpected(failed(current.error()));
    text = std::move(*current);
  } else if (source == "empty") {
    text = "format = 3\n";
  } else if (auto doc = vibe_.docs().find(source); doc != vibe_.docs().end()) {
    // An open document is copied with its unsaved edits, which the file in the library would not
    // have.
    text = doc->second.text;
  } else if (vibe_.ahead() && vibe_.ahead()->name == source) {
    text = vibe_.ahead()->text;
  } else {
    if (auto named = vibes::check_name(source); !named) return std::unexpected(invalid(named.error().to_string()));
    if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
    auto read = vibe_.library()->read(source);
    if (!read) return std::unexpected(failed(read.error().to_string()));
    text = std::move(read->text);
  }
  // Asked again here because copying the running vibe, a document or a bare text gets this far
  // without a library.
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  if (vibe_.library()->entries().exists(name))
    return std::unexpected(failed(fmt::format("vibe {} already exists", q(name))));
  if (auto made = vibe_.library()->write(name, text); !made)
    return std::unexpected(failed(made.error().to_string()));
  // The new vibe is only written: it is neither opened nor made the running one, so there is no
  // commit.
  return saved(name);
}

std::expected<void, ApiError> parts::VibeFiles::remove(const std::string& name) {
  if (auto named = vibes::check_name(name); !named) return std::unexpected(invalid(named.error().to_string()));
  if (name == vibe_.running().name)
    return std::unexpected(failed(fmt::format("{} is the current vibe: switch to another first", name)));
  if (switches_.vibe().pending_for(name))
    return std::unexpected(failed(fmt::format("a switch to {} is pending: vibe_cancel first", name)));
  // A pending autosave counts as an unsaved edit as well, so a vibe edited a moment ago is refused
  // until it is written or closed with discard.
  if (auto doc = vibe_.docs().find(name);
      doc != vibe_.docs().end() && (!doc->second.saved || *doc->second.saved != doc->second.text))
    return std::unexpected(
        failed(fmt::format("{} is open with edits not in its file: vibe_close it with discard first", name)));
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  if (auto removed = vibe_.library()->entries().remove(name); !removed)
    return std::unexpected(failed(removed.error().to_string()));
  // Comes after the file is gone, so a failed removal leaves the set list and the document in
  // place. The name must leave the set because `set_list` accepts only vibes the library has.
  const std::size_t listed = std::erase(core_.edit_setup().set_vibes, name);
  const bool closed = vibe_.docs().erase(name) > 0;
  if (listed > 0 || closed) commits_.commit_touching(listed > 0 ? Touch::sync : Touch::nothing);
  // The vibe read ahead goes too; otherwise `make_new` could still copy a vibe that was removed.
  if (vibe_.ahead() && vibe_.ahead()->name == name) vibe_.set_ahead(std::nullopt);
  return {};
}

std::expected<ly::LayerReport, ApiError> parts::VibeFiles::load(const std::string& name) {
  if (auto named = vibes::check_name(name); !named) return std::unexpected(invalid(named.error().to_string()));
  vibes::OpenedVibe got;
  if (name == vibe_.running().name) {
    got = vibe_.running();
  } else if (auto doc = vibe_.docs().find(name); doc != vibe_.docs().end()) {
    if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
    // Parsed from the document's text, so what is read ahead includes its unsaved edits while the
    // document itself stays open and unchanged.
    auto parsed = vibe_.library()->parse(name, doc->second.text);
    if (!parsed) return std::unexpected(failed(parsed.error().to_string()));
    got = std::move(*parsed);
  } else {
    if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
    auto read = vibe_.library()->read(name);
    if (!read) return std::unexpected(failed(read.error().to_string()));
    got = std::move(*read);
  }
  ly::LayerReport report;
  report.name = got.name;
  report.format = got.vibe.format.value_or(vibes::FORMAT);
  report.warnings = got.warnings();
  report.read_only = vibes::newer_format(got.vibe);
  // One vibe at a time is kept ahead; each load replaces the last. The report is filled before
  // this because `got` is moved away.
  vibe_.set_ahead(std::move(got));
  return report;
}

ly::LayerList parts::VibeFiles::list() const {
  ly::LayerList list;
  list.layer = ly::Layer::vibe;
  list.current = vibe_.running().name;
  // Without a library the list has the running vibe's name, no folder and no files; that is an
  // answer, not an error.
  if (!vibe_.library()) return list;
  list.dir = vibe_.library()->dir().string();
  std::vector<std::string> names = vibe_.library()->entries().names();
  // Folder entries whose names would be refused by the other operations are left out, so every
  // listed vibe can be opened, loaded or renamed by its name.
  std::erase_if(names, [](const std::string& n) { return !vibes::check_name(n); });
  for (const layers::LayerInfo& row : vibe_.library()->list(names)) {
    ly::LayerInfo info;
    info.name = row.name;
    info.format = row.error ? 0 : row.format;
    info.locked = row.error ? false : row.locked;
    info.error = row.error;
    info.modified_unix_ms = row.modified_unix_ms;
    // The shipped vibe is not a file, so while it runs a library vibe of the same name is not
    // marked as the running one.
    info.program = row.name == vibe_.running().name && !vibe_.running().shipped;
    if (auto doc = vibe_.docs().find(row.name); doc != vibe_.docs().end()) {
      info.open = true;
      info.dirty = !doc->second.saved || *doc->second.saved != doc->second.text;
    } else if (info.program) {
      info.open = true;
      info.dirty = vibe_.dirty();
    }
    list.files.push_back(std::move(info));
  }
  return list;
}

std::expected<StatePatch, ApiError> parts::VibeFiles::set_list(const std::vector<std::string>& names) {
  std::vector<std::string> known;
  if (vibe_.library()) {
    known = vibe_.library()->entries().names();
    std::erase_if(known, [](const std::string& n) { return !vibes::check_name(n); });
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto named = vibes::check_name(names[i]); !named) return std::unexpected(invalid(named.error().to_string()));
    // Looks only at the names before this one. In `a, b, a` the third finds the first and is
    // refused; the first has nothing before it and passes.
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i))
      return std::unexpected(invalid(fmt::format("{} is in the set twice", names[i])));
    // Without a library no name is known, so any name is refused and only an empty list passes.
    // All names are checked before the set is replaced, so a refused list leaves the old one.
    if (std::find(known.begin(), known.end(), names[i]) == known.end()) {
      std::string listed;
      for (const std::string& k : known) listed += (listed.empty() ? "" : ", ") + k;
      return std::unexpected(invalid(fmt::format("no vibe {}; vibes: {}", q(names[i]), listed)));
    }
  }
  core_.edit_setup().set_vibes = names;
  return commits_.commit_touching(Touch::sync | Touch::files);
}

// ---- open documents ----

std::expected<void, ApiError> parts::VibeFiles::open_doc(const std::string& name) {
  if (auto named = vibes::check_name(name); !named) return std::unexpected(invalid(named.error().to_string()));
  // The running vibe needs no document, and one already open is left alone: reading it again would
  // throw away its edits.
  if (name == vibe_.running().name || vibe_.docs().contains(name)) return {};
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  auto read = vibe_.library()->read(name);
  if (!read) return std::unexpected(failed(read.error().to_string()));
  // Text and saved text start equal and no write is planned, so a vibe that is only opened is
  // clean and its file is not touched.
  vibe_.docs()[name] = parts::VibeDoc{std::move(read->vibe), read->text, read->text, std::nullopt};
  return {};
}

std::expected<ly::OpenDoc, ApiError> parts::VibeFiles::open(const std::string& name) {
  if (auto opened = open_doc(name); !opened) return std::unexpected(opened.error());
  commits_.commit_touching(Touch::nothing);
  // The running vibe has no entry among the documents, so its answer is made from its own marks;
  // `at` below would throw for it.
  if (name == vibe_.running().name)
    return ly::OpenDoc{name, vibe_.dirty(), autosaves(), vibe_.running().vibe.locked};
  const parts::VibeDoc& doc = vibe_.docs().at(name);
  return ly::OpenDoc{name, !doc.saved || *doc.saved != doc.text, !doc.vibe.locked && !vibes::newer_format(doc.vibe),
                     doc.vibe.locked};
}

std::expected<StatePatch, ApiError> Store::vibe_edit(const std::string& name, const ly::LayerEdit& edit) {
  const std::optional<std::string> look_mix = shaders::edit::mix_of(edit);
  // A look edit of the running vibe is the same edit as the look operations.
  if (name == vibe_.running().name && look_mix) return look_edit(edit);
  if (name == vibe_.running().name) {
    // The edit is tried on a copy, so a refused one changes nothing. Only the link and the offers
    // are then carried over, and every other record stays the running vibe's.
    vibes::Vibe copy = vibe_.running().vibe;
    if (auto applied = apply_edit(copy, edit); !applied) return std::unexpected(invalid(applied.error()));
    vibes::Vibe edited = vibe_.running().vibe;
    edited.link = copy.link;
    edited.offer = copy.offer;
    // Read before `keep_running` puts the edited records in place, so that `offer_tempo` gets the
    // tempo from before the edit.
    const std::optional<double> before = vibe_files_.running_tempo();
    StatePatch patch = vibe_files_.keep_running(std::move(edited));
    vibe_files_.offer_tempo(before);
    return patch;
  }
  if (auto opened = vibe_files_.open_doc(name); !opened) return std::unexpected(opened.error());
  const parts::VibeDoc& doc = vibe_.docs().at(name);
  if (vibes::newer_format(doc.vibe))
    return std::unexpected(failed(fmt::format("vibe {} has a newer format: it is never written here", name)));
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  vibes::Vibe copy = doc.vibe;
  if (look_mix) {
    // The vibe's document changes as the vibe would run here: this
    // machine's routing gives the mix, the vibe's folder its shader files.
    std::vector<zelmor_api::shaders::VideoMix> looks = vibes::looks(copy.look);
    auto mix = edited_mix(edit, &looks, vibe_.library()->path(name).parent_path());
    if (!mix) return std::unexpected(mix.error());
    vibes::set_looks(looks, mix->name, std::move(mix->shaders));
    copy.look = vibes::rows(looks);
  } else if (auto applied = apply_edit(copy, edit); !applied) {
    return std::unexpected(invalid(applied.error()));
  }
  // Written into the document's own text, which keeps the user's comments, and then parsed back by
  // `set_doc`, so the records and the text of the document cannot differ.
  auto text = write_into(doc.text, copy);
  if (!text) return std::unexpected(failed(text.error()));
  return vibe_files_.set_doc(name, std::move(*text));
}

// A tempo set on the beat is the running vibe's from now on.
std::expected<zelmor_api::state::LinkStatus, ApiError> Store::link_set_tempo(double bpm) {
  // Leading a band, the change lands on a coming bar line on every hub.
  auto sent = mesh_.ask_tempo(bpm) ? std::expected<zelmor_api::state::LinkStatus, ApiError>(link_.now())
                                   : link_send(link::cmd::Tempo{bpm});
  // The tempo enters the vibe only when it was sent, would be saved, and is not there already. The
  // shipped vibe is left out because saving it makes a new vibe file and rewrites the
  // configuration, which a tempo change alone should not cause.
  if (!sent || vibe_.running().shipped || !vibe_files_.autosaves() || vibe_files_.running_tempo() == bpm)
    return sent;
  vibes::Vibe edited = vibe_.running().vibe;
  // The range of a vibe's tempo still holds here: 1000 bpm, if it was sent, is not kept in the
  // vibe, and the answer to the caller is the same.
  if (apply_edit(edited, ly::edit::Tempo{bpm, std::nullopt})) vibe_files_.keep_running(std::move(edited));
  return sent;
}

// Each edit moves the write back by the full delay. With 500 ms, edits at 0 and 300 ms lead to one
// write at 800 ms. A vibe that does not save itself is marked dirty instead.
StatePatch parts::VibeFiles::keep_running(vibes::Vibe edited) {
  vibe_.set_records(std::move(edited));
  if (autosaves())
    vibe_.set_due(context_.now() + kAutosaveDelay);
  else
    vibe_.set_dirty(true);
  return commits_.commit_touching(Touch::nothing);
}

std::expected<StatePatch, ApiError> parts::VibeFiles::set_doc(const std::string& name, std::string text) {
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  // Parsed before the document is touched, so a text that does not read leaves the old text,
  // records and write time in place.
  auto parsed = vibe_.library()->parse(name, text);
  if (!parsed) return std::unexpected(failed(parsed.error().to_string()));
  auto doc = vibe_.docs().find(name);
  if (doc == vibe_.docs().end())
    return std::unexpected(failed(fmt::format("vibe {} is not open (vibe_open it first)", q(name))));
  doc->second.vibe = std::move(parsed->vibe);
  doc->second.text = std::move(text);
  // `saved` is not changed here, so the document counts as edited until it is written. A locked or
  // newer one still takes the edit but is never written by itself.
  if (doc->second.vibe.locked || vibes::newer_format(doc->second.vibe))
    doc->second.due.reset();
  else
    doc->second.due = context_.now() + kAutosaveDelay;
  return commits_.commit_touching(Touch::nothing);
}

std::expected<StatePatch, ApiError> parts::VibeFiles::close(const std::string& name, bool discard) {
  if (name == vibe_.running().name)
    return std::unexpected(failed(fmt::format("{} is the program: switch to another vibe to close it", name)));
  auto doc = vibe_.docs().find(name);
  if (doc == vibe_.docs().end()) return std::unexpected(failed(fmt::format("vibe {} is not open", q(name))));
  // An edit still waiting for its autosave counts as not in the file, so closing right after an
  // edit needs `discard`. Closing drops the planned write together with the document.
  if ((!doc->second.saved || *doc->second.saved != doc->second.text) && !discard)
    return std::unexpected(
        failed(fmt::format("vibe {} has edits not in its file: vibe_save it, or close with discard", name)));
  vibe_.docs().erase(doc);
  return commits_.commit_touching(Touch::nothing);
}

std::expected<ly::LayerSaved, ApiError> parts::VibeFiles::rename(const std::string& from,
                                                                 const std::string& to) {
  if (auto named = vibes::check_name(from); !named) return std::unexpected(invalid(named.error().to_string()));
  if (auto named = vibes::check_name(to); !named) return std::unexpected(invalid(named.error().to_string()));
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  if (from == vibe_.running().name && vibe_.running().shipped)
    return std::unexpected(failed("the shipped default vibe is not a file: vibe_save_as a name first"));
  if (!vibe_.library()->entries().exists(from))
    return std::unexpected(failed(fmt::format("no vibe {}", q(from))));
  // The open documents are asked as well as the library, since a document can be open whose file
  // is gone, and taking its name would replace its edits.
  if (vibe_.library()->entries().exists(to) || vibe_.docs().contains(to))
    return std::unexpected(failed(fmt::format("vibe {} already exists", q(to))));
  if (switches_.vibe().pending_for(from))
    return std::unexpected(failed(fmt::format("a switch to {} is pending: vibe_cancel first", from)));
  // A vibe is a folder in the library, so renaming the folder takes along whatever lies beside the
  // vibe's file. It comes before all the bookkeeping, and a failure here leaves every name as it
  // was.
  const std::filesystem::path old_dir = vibe_.library()->dir() / from;
  const std::filesystem::path new_dir = vibe_.library()->dir() / to;
  std::error_code ec;
  std::filesystem::rename(old_dir, new_dir, ec);
  if (ec)
    return std::unexpected(
        failed(fmt::format("renaming {} to {}: {}", old_dir.string(), new_dir.string(), ec.message())));
  // The old name goes on leading to the vibe through `alias`.
  vibe_.aliases().renamed(from, to);
  if (auto doc = vibe_.docs().find(from); doc != vibe_.docs().end()) {
    vibe_.docs()[to] = std::move(doc->second);
    vibe_.docs().erase(from);
  }
  if (vibe_.ahead() && vibe_.ahead()->name == from) vibe_.set_ahead(std::nullopt);
  bool listed = false;
  if (auto it = std::find(core_.edit_setup().set_vibes.begin(), core_.edit_setup().set_vibes.end(), from);
      it != core_.edit_setup().set_vibes.end()) {
    *it = to;
    listed = true;
  }
  const std::filesystem::path path = vibe_.library()->path(to);
  bool running = false;
  if (from == vibe_.running().name) {
    running = true;
    vibe_.name_running(to, vibe_.running().shipped);
    vibe_.set_modified(std::filesystem::exists(path, ec) ? std::optional(layers::modified_unix_ms(path))
                                                         : std::nullopt);
    // The watch follows to the new path; left on the old one it would compare later autosaves with
    // a file that is no longer there.
    files_.watch().files[1] = Watched{path, read_text(path), false};
  }
  commits_.commit_touching(running || listed ? Touch::sync : Touch::nothing);
  return ly::LayerSaved{to, path.string()};
}

std::expected<std::filesystem::path, std::string> parts::VibeFiles::write_doc_file(const std::string& name) {
  if (!vibe_.library()) return std::unexpected("no vibes directory");
  auto doc = vibe_.docs().find(name);
  if (doc == vibe_.docs().end()) return std::unexpected(fmt::format("vibe {} is not open", q(name)));
  const std::filesystem::path path = vibe_.library()->path(name);
  const std::optional<std::string> on_disk = read_text(path);
  // Disk and last saved text must agree. With `A` saved and `C` in the document, a file holding
  // `A` is written, one holding `B` is refused, and a missing one is made anew. `flush_docs` looks
  // for the words `changed on disk` in this message to tell this failure from the others, so they
  // must stay in it.
  if (on_disk && (!doc->second.saved || *on_disk != *doc->second.saved))
    return std::unexpected(fmt::format("{} changed on disk: not saved over it (vibe_revert takes it in)", path.string()));
  if (on_disk != doc->second.text) {
    if (auto made = vibe_.library()->write(name, doc->second.text); !made)
      return std::unexpected(made.error().to_string());
  }
  auto parsed = vibe_.library()->parse(name, doc->second.text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  doc->second.vibe = std::move(parsed->vibe);
  // Only now does the document count as clean, after the file was written and its text parsed; a
  // failure above leaves the saved text and the planned write alone.
  doc->second.saved = doc->second.text;
  doc->second.due.reset();
  return path;
}

std::expected<std::string, ApiError> parts::VibeFiles::doc_revert_text(const std::string& name) const {
  if (!vibe_.library()) return std::unexpected(failed(kNoVibes));
  const std::filesystem::path path = vibe_.library()->path(name);
  auto text = ovanti_base::read_all(path);
  if (!text)
    return std::unexpected(failed(fmt::format("no vibe {} ({}): {}", q(name), path.string(), text.error().to_string())));
  return std::move(*text);
}

// Writes the open documents whose autosave is due at `now`; commits when
// there were any.
void parts::VibeFiles::flush_docs(Instant now) {
  // The names are gathered first, so the documents are not being walked while the writes and
  // retries below change them.
  std::vector<std::string> due;
  for (const auto& [name, doc] : vibe_.docs())
    if (doc.due && *doc.due <= now) due.push_back(name);
  if (due.empty()) return;
  for (const std::string& name : due) {
    auto written = write_doc_file(name);
    if (written) {
      logger::info(logs::vibes, "plane: vibe saved to {}", written->string());
      continue;
    }
    logger::warn(logs::vibes, "plane: vibe {} autosave failed: {}", name, written.error());
    parts::VibeDoc& doc = vibe_.docs().at(name);
    // A file changed on disk waits for a revert; any other failure is tried
    // again a little later.
    const bool changed_on_disk = written.error().find("changed on disk") != std::string::npos;
    // A conflict with the file on disk is left with no write time, so it is not tried again every
    // turn; the next edit plans a write once more.
    doc.due.reset();
    if (!changed_on_disk) doc.due = now + std::chrono::seconds(5);
  }
  // One commit covers all the documents written in this turn, failed ones included.
  commits_.commit_touching(Touch::nothing);
}

std::string parts::VibeFiles::alias(std::string_view name) const {
  return documents::follow_renames(vibe_.aliases().names(), name);
}

// The running vibe's text as it would be written now; none for the
// shipped default or when it does not render.
std::optional<std::string> parts::VibeFiles::projection() const {
  // The shipped vibe has no file its text could belong to. `hand_over` uses this text to keep the
  // edits of a vibe that is being left.
  if (vibe_.running().shipped) return std::nullopt;
  auto text = write_into(vibe_.running().text, vibe_.running().vibe);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace zelmor::plane
