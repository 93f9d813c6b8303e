/*
 * Reads the hub through blocking API calls and turns its state into the View the window draws.
 * project takes one set of snapshots, refreshes the ShadersRead cache when the state has video,
 * and hands both to project_with, which adds mesh peers and shader status. A call that fails
 * leaves an empty or default value in place, so a view is built even then. The cache outlives a
 * single projection and limits how often the shader list is asked for.
 */
#include <algorithm>

#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::app {

using main_loop::block_on;

// The order of the pushes is the order of marks.layers, so two marks can be compared entry by
// entry only while this list stays as it is.
LibraryMarks library_marks(const state::HubState& state) {
  LibraryMarks marks;
  for (auto layer : {layers::Layer::inputs, layers::Layer::outputs, layers::Layer::routing, layers::Layer::vibe,
                     layers::Layer::mappings}) {
    const auto& l = state.layers.of(layer);
    marks.layers.push_back({l.current, l.origin, l.locked});
  }
  marks.folders = state.folders;
  marks.changed_on_disk = state.changed_on_disk;
  return marks;
}

state::LinkStatus no_link() {
  state::LinkStatus link;
  link.quantum = 4.0;
  return link;
}

namespace {
state::LinkStatus read_link(Api& api) {
  auto link = block_on(api.link_status({}));
  return link ? std::move(*link) : no_link();
}
}  // namespace

Snapshots read_snapshots(Api& api) {
  Snapshots s;
  s.link = read_link(api);
  if (auto dests = block_on(api.destination_status({}))) s.dests = std::move(dests->list);
  if (auto mcp = block_on(api.mcp_status({}))) s.mcp = std::move(*mcp);
  return s;
}

bool ShadersRead::read(Api& api, std::uint64_t key_now, std::uint64_t now, const std::optional<std::string>& live) {
  // The kept list is reused only without a live chain, for the same key, and for less than a
  // second. A clock that has gone back fails now >= at and forces a read, which also keeps the
  // subtraction from wrapping.
  if (!live && done && key == key_now && now >= at && now - at < 1'000'000) return false;
  auto answer = block_on(api.list_shaders({}));
  // A failed call counts as an empty list, so it replaces what was kept and reports a change if
  // that was not empty.
  shaders::ShaderList fresh = answer ? std::move(*answer) : shaders::ShaderList{};
  // What moves every frame is left out, so a running engine alone never
  // counts as a change.
  for (auto& out : fresh.outputs) {
    out.sent = 0;
    out.window.reset();
  }
  for (auto& chain : fresh.chains) {
    // The live chain keeps its moving values, so there a parameter that moves does count as a
    // change.
    if (live && chain.mix == *live) continue;
    for (auto& shader : chain.shaders)
      for (auto& param : shader.params)
        // What a controller or OSC last sent a look's own amount says
        // whether it holds the look off.
        if (param.name != "amount" || !(std::holds_alternative<shaders::param_source::Controller>(param.source) ||
                                        std::holds_alternative<shaders::param_source::Osc>(param.source)))
          param.now = 0;
  }
  done = true;
  key = key_now;
  at = now;
  ++reads;
  // Compared before the move below, which empties fresh.
  const bool equal = fresh == list;
  list = std::move(fresh);
  return !equal;
}

void ShadersRead::reset() {
  done = false;
  list = {};
  reads = 0;
}

std::optional<std::string> live_chain(const View& view, const std::vector<shaders::VideoMix>& mixes,
                                      const std::optional<std::string>& focused) {
  if (!focused) return std::nullopt;
  // The focused name may be an output or a mix. An output's name is replaced by that of the mix it
  // shows; a name matching no output is tried as it stands. A result that is not among the mixes
  // gives none.
  std::string name = *focused;
  for (const auto& out : view.video_outputs) {
    if (out.name != name) continue;
    if (const auto* mix = shaders::mix_of(out, view.video_mixes)) name = mix->name;
    break;
  }
  const bool known = std::ranges::any_of(mixes, [&](const auto& m) { return m.name == name; });
  return known ? std::optional<std::string>(name) : std::nullopt;
}

void apply_shaders(View& view, const shaders::ShaderList& list) {
  auto& statuses = view.output_status;
  // Entries are updated in place only if the same outputs stand in the same order. An output
  // added, removed or moved rebuilds the whole list, so a status never lands under another
  // output's name.
  const bool aligned = statuses.size() == list.outputs.size() &&
                       std::ranges::equal(statuses, list.outputs,
                                          [](const auto& kept, const auto& s) { return kept.first == s.output; });
  if (aligned) {
    for (std::size_t i = 0; i < statuses.size(); ++i)
      if (statuses[i].second != list.outputs[i]) statuses[i].second = list.outputs[i];
  } else {
    statuses.clear();
    for (const auto& s : list.outputs) statuses.emplace_back(s.output, s);
  }
  if (!list.depth) {
    view.depth.reset();
  } else if (view.depth != list.depth) {
    view.depth = list.depth;
  }
  std::vector<std::string> read_only;
  for (const auto& lib : list.libraries)
    if (lib.read_only) read_only.push_back(lib.path);
  if (view.read_only_shaders != read_only) view.read_only_shaders = std::move(read_only);
  // The count is enough here: an entry that differs is replaced whole, its name included.
  if (view.chain_status.size() == list.chains.size()) {
    for (std::size_t i = 0; i < list.chains.size(); ++i)
      if (view.chain_status[i] != list.chains[i]) view.chain_status[i] = list.chains[i];
  } else {
    view.chain_status = list.chains;
  }
}

bool has_mesh_input(const state::HubState& state) {
  return std::ranges::any_of(state.inputs, [](const auto& input) {
    return std::holds_alternative<zelmor_api::state::input_source::Mesh>(input.source);
  });
}
bool has_video(const state::HubState& state) { return !state.video_mixes.empty() || !state.video.empty(); }

View project_with(Api& api, const state::HubState& state, bool add_on_mesh, bool showing, const ShadersRead& cache,
                  const Snapshots& snapshots) {
  View view = View::project(state, snapshots);
  const bool mesh_wanted = add_on_mesh || has_mesh_input(state);
  if (showing && (mesh_wanted || state.mesh_enabled)) {
    std::vector<zelmor_api::mesh::MeshPeers> all;
    auto first = block_on(api.mesh_peers({}));
    all.push_back(first ? std::move(*first) : zelmor_api::mesh::MeshPeers{});
    // Copied, not referenced: the pushes below can reallocate the vector that holds the first
    // answer. The loop starts at 1 because that first answer stands for the first mesh.
    const auto ids = all.front().meshes;
    for (std::size_t i = 1; i < ids.size(); ++i)
      if (auto more = block_on(api.mesh_peers({ids[i]}))) all.push_back(std::move(*more));
    // The glance has to be taken before with_meshes, which is given the list by move.
    if (state.mesh_enabled) view.mesh_glance = view::MeshGlance::of(all);
    if (mesh_wanted) view.with_meshes(std::move(all));
  }
  if (has_video(state)) apply_shaders(view, cache.list);
  return view;
}

View project(Api& api, const state::HubState& state, const std::optional<std::string>& focused, bool add_on_mesh,
             ShadersRead& cache, std::uint64_t clock_mark) {
  const Snapshots snapshots = read_snapshots(api);
  if (has_video(state)) {
    // live_chain needs the outputs of a projected view, so a first view is built just for it. Both
    // projections use the same snapshots and so agree on link and destinations.
    const auto live = live_chain(View::project(state, snapshots), state.video_mixes, focused);
    cache.read(api, state.rev, clock_mark, live);
  }
  return project_with(api, state, add_on_mesh, true, cache, snapshots);
}

}  // namespace zelmor::gui::app
