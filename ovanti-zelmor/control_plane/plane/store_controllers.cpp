// Controllers and their mappings as the store keeps them, and the actions a
// control can be given: which controllers this machine knows, what each
// control drives, and a controller's mapping and encoder setting. They keep
// no state of their own: the running set's mappings live in the sync state
// (`mappings`), read at start and at a set switch; afterwards
// `install_controllers` is the one door through which they change. So the
// live engine plays an edit at once whether or not a folder exists to save
// it; each edit writes (or removes) the files it changes there and then,
// never on the save schedule.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/router/engine/engine.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "ovanti-zelmor/setup/config/aside.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane {
namespace {

namespace ctl = zelmor_api::control;
using control::mapping::Saved;

constexpr std::string_view twister = "midi-fighter-twister";

std::string kind_word(ovanti_surface::ControlKind::Case kind) {
  using Case = ovanti_surface::ControlKind::Case;
  switch (kind) {
    case Case::Pad:
      return "pad";
    case Case::Button:
      return "button";
    case Case::Knob:
      return "knob";
    case Case::Encoder:
      return "encoder";
    case Case::Fader:
      return "fader";
  }
  return "button";
}

const Saved* saved_named(const std::vector<Saved>& list, std::string_view name) {
  const auto at = std::ranges::find(list, name, &Saved::name);
  return at == list.end() ? nullptr : &*at;
}

// One control per distinct address of the rows, in the order first met,
// each with every action its rows give it.
std::vector<ctl::ControlLive> address_controls(const Saved& saved, const control::offers::Offered& offered) {
  std::vector<ctl::ControlLive> controls;
  for (const ctl::MappingRow& row : saved.rows) {
    auto at = std::ranges::find(controls, row.control, &ctl::ControlLive::control);
    if (at == controls.end()) {
      controls.push_back({row.control, "address", std::nullopt, {}, false, false, {}});
      at = controls.end() - 1;
    }
    at->actions.push_back(row.action);
    if (offered.deaf(row.action)) at->deaf.push_back(row.action);
  }
  return controls;
}

// The problems of a mapping, as one refusal: none when it is sound.
std::optional<std::string> problems_of(std::string_view model, const std::vector<ctl::MappingRow>& rows) {
  const std::vector<std::string> problems = control::mapping::problems(model, rows);
  if (problems.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
  return joined;
}

void add_once(std::vector<std::string>& list, const std::string& name) {
  if (std::ranges::find(list, name) == list.end()) list.push_back(name);
}

}  // namespace

// ---- which controllers, and where their files are ----

// The running mapping set's folder; none without a mappings folder, or
// while the layout used before mapping sets (`controllers`) is still there.
std::optional<std::filesystem::path> Store::controllers_dir() const {
  const auto root = mappings_.dir();
  if (!root || control::mapping::old_folder(*root)) return std::nullopt;
  return *root / mappings_.shown();
}

// The model of a controller by its name: `local`, a claimed surface's, a
// saved mapping's, `osc` for an OSC input of this machine; none for a name
// this machine does not know.
std::optional<std::string> parts::Running::model_of(std::string_view name) const {
  if (name == "local") return "local";
  if (setup_.io) {
    for (const surfaces::Claimed& c : setup_.surfaces->list())
      if (c.name == name) return c.model;
    for (const surfaces::Gone& g : setup_.surfaces->gone())
      if (g.name == name) return g.model;
  }
  if (const Saved* saved = saved_named(sync_.router.mappings, name)) return saved->model;
  for (const inputs::InputChannel& c : sync_.router.inputs.channels)
    if (c.name == name && c.kind == inputs::InputKind::osc && !c.of) return "osc";
  return std::nullopt;
}

ApiError parts::Running::no_controller(std::string_view name) const {
  std::string known;
  for (const ctl::ControllerInfo& c : list_controllers().controllers)
    known += (known.empty() ? "" : ", ") + c.name;
  return ApiError::failed(fmt::format("no controller {}; this machine knows: {}",
                                      ovanti_base::text::quoted(name), known.empty() ? "none" : known));
}

ctl::ControllerList parts::Running::list_controllers() const {
  const control::offers::Offered& offered = sync_.router.offered;
  const std::vector<Saved>& saved = sync_.router.mappings;
  const auto encoders = [&](std::string_view name, std::string_view model) -> std::optional<ctl::Encoders> {
    if (model != twister) return std::nullopt;
    const auto at = std::ranges::find(sync_.controllers, name, &config::ControllerSetting::name);
    return at != sync_.controllers.end() && at->encoders == config::Encoders::absolute
               ? ctl::Encoders::absolute
               : ctl::Encoders::relative;
  };
  ctl::ControllerList list;
  const auto listed = [&](std::string_view name) {
    return std::ranges::find(list.controllers, name, &ctl::ControllerInfo::name) != list.controllers.end();
  };
  if (setup_.io) {
    const auto now = std::chrono::steady_clock::now();
    for (const surfaces::Claimed& c : setup_.surfaces->list()) {
      if (listed(c.name)) continue;
      ctl::ControllerInfo info{c.name,
                               c.model,
                               c.ports,
                               true,
                               c.problem,
                               saved_named(saved, c.name) == nullptr,
                               encoders(c.name, c.model),
                               {}};
      const std::size_t n = std::min(c.layout.controls.size(), c.slots.size());
      for (std::size_t i = 0; i < n; ++i) {
        const surfaces::Slot& slot = c.slots[i];
        ctl::ControlLive live{c.layout.controls[i].path,
                              kind_word(c.layout.controls[i].kind.kind),
                              slot.value,
                              slot.actions,
                              false,
                              slot.waiting,
                              {}};
        live.moving =
            slot.moved && std::chrono::duration_cast<std::chrono::seconds>(now - *slot.moved).count() == 0;
        for (const std::string& action : slot.actions)
          if (offered.deaf(action)) live.deaf.push_back(action);
        info.controls.push_back(std::move(live));
      }
      list.controllers.push_back(std::move(info));
    }
    for (const surfaces::Unopened& u : setup_.surfaces->unopened()) {
      if (listed(u.name)) continue;
      list.controllers.push_back({u.name,
                                  u.model,
                                  u.ports,
                                  false,
                                  u.reason,
                                  saved_named(saved, u.name) == nullptr,
                                  encoders(u.name, u.model),
                                  {}});
    }
    // Known and not plugged in: what its model's default (or its mapping)
    // will play once it is.
    for (const surfaces::Gone& g : setup_.surfaces->gone()) {
      if (listed(g.name)) continue;
      list.controllers.push_back({g.name,
                                  g.model,
                                  {},
                                  false,
                                  std::nullopt,
                                  saved_named(saved, g.name) == nullptr,
                                  encoders(g.name, g.model),
                                  {}});
    }
  }
  for (const Saved& s : saved) {
    if (listed(s.name)) continue;
    ctl::ControllerInfo info{s.name, s.model, {}, false, std::nullopt, false, encoders(s.name, s.model), {}};
    if (s.model == "osc") {
      info.controls = address_controls(s, offered);
      info.connected = std::ranges::any_of(sync_.router.inputs.channels, [&](const inputs::InputChannel& c) {
        return c.name == s.name && c.kind == inputs::InputKind::osc && !c.of;
      });
    } else if (s.model == "local" && s.name == "local") {
      info.controls = address_controls(s, offered);
      info.connected = true;
    }
    list.controllers.push_back(std::move(info));
  }
  return list;
}

// ---- a controller's mapping ----

std::expected<ctl::ControllerMapping, ApiError> parts::Running::get_controller_mapping(
    const std::string& controller) const {
  if (const Saved* saved = saved_named(sync_.router.mappings, controller))
    return ctl::ControllerMapping{controller, saved->model, false, saved->rows};
  const auto model = model_of(controller);
  if (!model) return std::unexpected(no_controller(controller));
  return ctl::ControllerMapping{controller, *model, true, control::mapping::default_rows(*model, controller)};
}

std::expected<StatePatch, ApiError> Store::set_controller_mapping(const std::string& controller,
                                                                  std::vector<ctl::MappingRow> rows,
                                                                  bool reset) {
  const auto model = core_.model_of(controller);
  if (!model) return std::unexpected(core_.no_controller(controller));
  std::vector<Saved> next = core_.sync().router.mappings;
  std::erase_if(next, [&](const Saved& s) { return s.name == controller; });
  if (!reset) {
    if (auto problems = problems_of(*model, rows))
      return std::unexpected(ApiError::invalid_params(std::move(*problems)));
    next.push_back({controller, *model, std::move(rows)});
    std::ranges::stable_sort(next, {}, &Saved::name);
  }
  std::vector<std::string> skipped = install_controllers(std::move(next));
  StatePatch patch = commit_touching(Touch::files);
  patch.skipped = std::move(skipped);
  return patch;
}

std::expected<StatePatch, ApiError> Store::set_controller_encoders(const std::string& controller,
                                                                   ctl::Encoders encoders) {
  const auto model = core_.model_of(controller);
  if (!model) return std::unexpected(core_.no_controller(controller));
  if (*model != twister)
    return std::unexpected(ApiError::invalid_params(
        fmt::format("{} ({}) has no encoder setting: only a Midi Fighter Twister's can be set either way",
                    controller, *model)));
  const config::Encoders setting =
      encoders == ctl::Encoders::absolute ? config::Encoders::absolute : config::Encoders::relative;
  const auto at =
      std::ranges::find(core_.edit_sync().controllers, controller, &config::ControllerSetting::name);
  if (at != core_.edit_sync().controllers.end())
    at->encoders = setting;
  else
    core_.edit_sync().controllers.push_back({controller, setting});
  return commit_touching(Touch::sync | Touch::files);
}

// Makes `list` the running mappings: removes the files of controllers it
// drops, writes those it adds or changes, and hands the router the new
// sync state. A file that cannot be written or removed does not stop the
// edit; the sentences saying so come back (they are also logged).
std::vector<std::string> Store::install_controllers(std::vector<Saved> list) {
  std::vector<Saved>& running = core_.edit_sync().router.mappings;
  if (list == running) return {};
  std::vector<std::string> notes;
  // A surface whose mapping goes stays known: the editor then says what
  // its model's default will play once it is plugged in.
  if (core_.setup().io)
    for (const Saved& old : running)
      if (saved_named(list, old.name) == nullptr && old.model != "osc" && old.model != "local")
        core_.setup().surfaces->keep_gone(old.name, old.model);
  if (const auto folder = controllers_dir()) {
    for (const Saved& old : running) {
      if (saved_named(list, old.name) != nullptr) continue;
      if (auto gone = control::mapping::forget(*folder, old.name); !gone) {
        notes.push_back(fmt::format("controllers: {}: {}", old.name, gone.error().to_string()));
        logger::warn(logs::controllers, "{}", notes.back());
      }
    }
    for (const Saved& entry : list) {
      if (std::ranges::find(running, entry) != running.end()) continue;
      if (auto saved = control::mapping::save(*folder, entry); !saved) {
        notes.push_back(fmt::format("controllers: {} not saved: {}", entry.name, saved.error().to_string()));
        logger::warn(logs::controllers, "{}", notes.back());
      }
    }
    // A file's notice of keys it held that the hub does not read stays only
    // while its mapping is the one that was read.
    std::erase_if(files_.ignored(), [&](const zelmor_api::state::Ignored& ignored) {
      if (ignored.kind != zelmor_api::state::SetAsideKind::mapping) return false;
      const std::string stem = std::filesystem::path(ignored.path).stem().string();
      const Saved* before = saved_named(running, stem);
      const Saved* after = saved_named(list, stem);
      return before == nullptr || after == nullptr || !(*before == *after);
    });
  }
  running = std::move(list);
  send_sync();
  return notes;
}

// The controller settings handed to the surfaces registry, which reads a
// plugged-in controller the new way at once; equal settings change nothing.
void parts::Running::settings_to_surfaces() const {
  if (!setup_.io) return;
  std::vector<ctl::ControllerSetting> settings;
  settings.reserve(sync_.controllers.size());
  for (const config::ControllerSetting& c : sync_.controllers)
    settings.push_back({c.name, c.encoders == config::Encoders::absolute ? ctl::Encoders::absolute
                                                                         : ctl::Encoders::relative});
  setup_.surfaces->set_settings(std::move(settings));
}

// The stack clipboard's rows put on their controllers (`take`: what else
// each control drove goes, as learning does; `share`: both stay): the
// running set they make, installed by the caller once the rest of the paste
// holds. Refused when a row names a controller this machine does not know
// or does not fit its model.
std::expected<std::vector<control::mapping::Saved>, ApiError> Store::paste_rows(
    const std::vector<stack::Row>& rows, std::string_view mix, zelmor_api::shaders::StackControls controls) {
  std::vector<Saved> next = core_.sync().router.mappings;
  // The rows that played the mix's old looks go with them.
  for (Saved& entry : next)
    std::erase_if(entry.rows,
                  [&](const ctl::MappingRow& r) { return control::mapping::plays(r.action, mix); });
  std::vector<std::string> touched;
  for (const stack::Row& row : rows) {
    auto at = std::ranges::find(next, row.controller, &Saved::name);
    if (at == next.end()) {
      // A surface that is not plugged in now is still known by the model
      // the stack names it with: its set starts from that model's defaults.
      auto model = core_.model_of(row.controller);
      if (!model && control::mapping::layout_of(row.model)) model = row.model;
      if (!model) return std::unexpected(core_.no_controller(row.controller));
      // A controller that played its model's defaults keeps them beside
      // the pasted rows (less those that played the mix).
      std::vector<ctl::MappingRow> defaults = control::mapping::default_rows(*model, row.controller);
      std::erase_if(defaults, [&](const ctl::MappingRow& r) { return control::mapping::plays(r.action, mix); });
      next.push_back({row.controller, *model, std::move(defaults)});
      at = next.end() - 1;
    }
    // Taking a control lets go of what else it drove, as learning does; the
    // rows this paste already put there stay.
    if (controls == zelmor_api::shaders::StackControls::take &&
        std::ranges::find(touched, row.controller + '\n' + row.control) == touched.end()) {
      std::erase_if(at->rows, [&](const ctl::MappingRow& r) { return r.control == row.control; });
      touched.push_back(row.controller + '\n' + row.control);
    }
    const ctl::MappingRow pasted{row.control, row.action, row.response, row.range, row.relative, row.curve};
    // A row the controller holds already is not put there twice.
    if (std::ranges::find(at->rows, pasted) == at->rows.end()) at->rows.push_back(pasted);
  }
  for (const Saved& entry : next) {
    if (std::ranges::find(core_.sync().router.mappings, entry) != core_.sync().router.mappings.end())
      continue;
    if (auto problems = problems_of(entry.model, entry.rows))
      return std::unexpected(ApiError::invalid_params(
          fmt::format("the stack's rows on {} don't fit it: {}", entry.name, *problems)));
  }
  std::ranges::stable_sort(next, {}, &Saved::name);
  return next;
}

// The mapping rows carried through a rename (an OSC input's own mapping
// follows its channel's name), installed with their files.
void Store::follow_mappings(const rename::Rename& r) {
  std::vector<Saved> next = core_.sync().router.mappings;
  for (Saved& entry : next) {
    for (ctl::MappingRow& row : entry.rows)
      if (auto renamed = r.action(row.action)) row.action = std::move(*renamed);
    if (r.kind == rename::RenameKind::channel && entry.model == "osc" && entry.name == r.from)
      entry.name = r.to;
  }
  std::ranges::stable_sort(next, {}, &Saved::name);
  (void)install_controllers(std::move(next));
}

// ---- the running set, read ----

// The running set as the store starts: read leniently, a file that does
// not parse set aside, the keys not read noted for the state's report.
void Store::read_running_set() {
  if (const auto root = mappings_.dir())
    if (auto note = control::mapping::old_folder(*root)) {
      logger::warn("plane::store", "mappings: {}", *note);
      core_.edit_setup().folder_defaults.mappings_problem = std::move(*note);
    }
  const std::string set = mappings_.shown();
  const auto folder = controllers_dir();
  std::error_code ec;
  if (set != "default" && (!folder || !std::filesystem::is_directory(*folder, ec)))
    logger::warn(
        logs::controllers,
        "mappings: no mapping set {}: each controller plays its model's default until a mapping is set",
        ovanti_base::text::quoted(set));
  if (!folder) return;
  control::mapping::Read read = control::mapping::read_all(*folder);
  // A file that does not parse is moved aside, so that the next edit of its
  // controller writes a fresh one and the old bytes are kept to copy from.
  config::Aside aside;
  aside.warn = [](std::string_view line) { logger::warn("zelmor_hub::set_aside", "{}", line); };
  for (const auto& [path, error] : read.failed)
    aside.put_or_keep(zelmor_api::state::SetAsideKind::mapping, path, error);
  for (zelmor_api::state::SetAside& record : aside.records)
    core_.edit_setup().set_aside.push_back(std::move(record));
  for (auto& [path, keys] : read.ignored)
    files_.ignored().push_back({zelmor_api::state::SetAsideKind::mapping, path.string(), std::move(keys)});
  if (!read.saved.empty()) core_.edit_sync().router.mappings = std::move(read.saved);
}

// The running set after a switch to another: read, bad files left alone.
void Store::load_running_set() {
  std::erase_if(files_.ignored(), [](const zelmor_api::state::Ignored& ignored) {
    return ignored.kind == zelmor_api::state::SetAsideKind::mapping;
  });
  const auto folder = controllers_dir();
  core_.edit_sync().router.mappings = folder ? control::mapping::load(*folder).saved : std::vector<Saved>{};
}

// ---- the mappings in the history ----

void Store::save_controllers(documents::Doc& doc, bool) {
  doc.mappings.reserve(core_.sync().router.mappings.size());
  for (const Saved& s : core_.sync().router.mappings) doc.mappings.push_back({s.name, s.model, s.rows});
}

void Store::restore_controllers(const documents::Doc& doc, const documents::Doc&, Installing& installing) {
  std::vector<Saved> list;
  list.reserve(doc.mappings.size());
  for (const documents::Saved& s : doc.mappings) list.push_back({s.input, s.model, s.rows});
  for (std::string& note : install_controllers(std::move(list)))
    installing.skipped.push_back(std::move(note));
}

// ---- the actions a control can be given ----

// Every action a control can drive now, labelled, and the mapped ones the
// running vibe does not offer (`deaf`). OSCQuery's tree reads it too.
// The live engine's (the mixes, sends, output mutes, plug-in parameters),
// the running looks and their parameters, the swaps of the setup and what
// the running vibe offers; with the mapped actions that do nothing now.
ctl::ActionList Store::list_actions() const {
  const control::offers::Offered& offered = core_.sync().router.offered;
  ctl::ActionList list;
  const ovanti_mix::MixPlan plan = router::mix_plan(core_.sync().router);
  std::vector<std::string> sends, mutes, ids;
  for (const config::DestConfig& d : core_.setup().dests) {
    if (!d.enabled) continue;
    if (d.has_osc()) sends.push_back(d.name);
    if (d.audio_out) mutes.push_back(d.name);
  }
  list.actions = router::Engine::actions(plan, router::strips(core_.sync().router), sends, mutes,
                                         core_.sync().router.plugins);
  std::vector<std::pair<std::string, std::vector<std::string>>> user_mixes;
  for (const mixes::UserMix& m : core_.sync().router.crossings.user_mixes) {
    std::vector<std::string> crossing;
    for (const auto& [id, gain] : m.gains) crossing.push_back(id);
    user_mixes.emplace_back(m.name, std::move(crossing));
  }
  for (auto& a : router::Engine::other_mix_actions(plan, user_mixes)) list.actions.push_back(std::move(a));
  for (const routing::MixSlots& m : routing_.running().routing.video_mixes) {
    const auto chain = chain_of(m.name);
    if (!chain) continue;
    for (const zelmor_api::shaders::ShaderSlot& look : chain->shaders) {
      list.actions.push_back(
          {fmt::format("video/{}/{}", chain->name, look.name), ctl::ActionKind::continuous,
           fmt::format("The amount of look {} on {} (0 off, 1 the full look)", look.name, chain->name)});
      for (const zelmor_api::shaders::ShaderParam& p : look.params) {
        const bool driven = std::holds_alternative<zelmor_api::shaders::param_source::Controller>(p.source);
        list.actions.push_back({fmt::format("video/{}/{}/{}", chain->name, look.name, p.name),
                                ctl::ActionKind::continuous,
                                fmt::format("{} of shader {} on {}{}", p.name, look.name, chain->name,
                                            driven ? "" : " (once its source is controller)")});
      }
    }
  }
  for (const auto& in : plan.inputs) ids.push_back(in.label);
  for (auto& swap : control::swap::offered(core_.sync().router.video, ids))
    list.actions.push_back(std::move(swap));
  for (auto& a : offered.actions()) list.actions.push_back(std::move(a));
  if (core_.setup().io)
    for (const surfaces::Claimed& c : core_.setup().surfaces->list())
      for (const surfaces::Slot& slot : c.slots)
        for (const std::string& action : slot.actions)
          if (offered.deaf(action)) add_once(list.deaf, action);
  for (const Saved& saved : core_.sync().router.mappings)
    for (const ctl::MappingRow& row : saved.rows)
      if (offered.deaf(row.action)) add_once(list.deaf, row.action);
  return list;
}

}  // namespace zelmor::plane
