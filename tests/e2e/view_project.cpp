// Reads a `get_state` answer from a file and prints, as JSON, the rows and
// words the window projects from it: what the window test checks against a
// running hub's state.
#include <cstdio>
#include <iostream>
#include <string>

#include "ovanti-base/json.hpp"

#include "ovanti-base/file.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/show/takes/rows.hpp"

using nlohmann::json;
namespace view = zelmor::gui::view;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelmor-view-project <state.json>\n");
    return 2;
  }
  const auto text = ovanti_base::read_all(argv[1]);
  if (!text) {
    std::fprintf(stderr, "%s\n", text.error().message().c_str());
    return 1;
  }
  const auto state = ovanti_serial::from_json_text<zelmor_api::state::HubState>(*text);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().message().c_str());
    return 1;
  }
  const view::View v = view::View::project(*state, view::Snapshots{});

  json out;
  out["channels"] = json::array();
  for (const auto& row : v.channels) {
    static constexpr const char* kKinds[] = {"audio", "signals", "video"};
    json r{{"id", row.id},
           {"source", row.source},
           {"kind", kKinds[static_cast<int>(row.kind)]},
           {"mixes", row.mixes},
           {"local_device", row.local_device}};
    if (row.main_gain) r["main_gain"] = *row.main_gain;
    if (row.status) r["status"] = *row.status;
    out["channels"].push_back(r);
  }
  out["dests"] = json::array();
  for (const auto& row : v.dests) {
    json mixes = json::array();
    for (const auto& m : row.mixes) mixes.push_back({m.mix, m.gain_db});
    out["dests"].push_back(
        {{"name", row.name}, {"words", row.words}, {"state", row.state}, {"mix", row.mix.str()}, {"mixes", mixes}});
  }
  out["mix_rows"] = json::array();
  for (const auto& row : v.mix_rows) out["mix_rows"].push_back({{"name", row.name}, {"gain_count", row.gain_count}});
  out["follow_sources"] = v.follow_sources;
  out["video_rows"] = json::array();
  for (const auto& o : v.video_outputs) {
    const auto row = zelmor::gui::outputs::video_row(v, o);
    out["video_rows"].push_back({{"name", row.name},
                                 {"words", row.detail},
                                 {"inputs", row.video->inputs},
                                 {"reaching", row.reaching}});
  }
  std::vector<zelmor::gui::takes::Row> takes;
  zelmor::gui::takes::recorded_rows(v.take_list, std::nullopt, takes);
  out["take_rows"] = json::array();
  for (const auto& row : takes) out["take_rows"].push_back({{"take", row.take}, {"label", row.label}, {"length", row.length}});
  out["recording"] = v.recording.on;
  std::cout << out.dump(1) << "\n";
  return 0;
}
