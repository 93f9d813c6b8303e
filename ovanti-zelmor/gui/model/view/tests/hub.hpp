// Small hub states for the view's tests.
#pragma once

#include <string>
#include <utility>

#include "zelmor-api/state/hub.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::gui::view::test {

namespace state = zelmor_api::state;

// The id is built from hub and name, giving "local·mic" for local and mic. Gains and expectations
// that refer to the channel must spell the same id.
inline state::Channel audio(const std::string& hub, const std::string& name, std::string source = "") {
  state::Channel c;
  c.name = name;
  c.id = state::channel_id(hub, name);
  c.source = std::move(source);
  c.kind = state::AudioKind{};
  return c;
}

inline state::Channel osc(const std::string& hub, const std::string& name) {
  state::Channel c = audio(hub, name);
  c.kind = state::OscKind{};
  return c;
}

// A label of nullopt stays absent, and the projection then shows the plain source instead of
// joining a label to it.
inline state::Channel video_channel(const std::string& hub, const std::string& name, std::string source,
                            std::optional<std::string> label) {
  state::Channel c = audio(hub, name, std::move(source));
  state::VideoKind v;
  v.label = std::move(label);
  c.kind = v;
  return c;
}

// The channels already carry ids built from their own hub argument, and nothing here compares it
// with name, so pass the same word to both.
inline state::Input input(const std::string& name, std::vector<state::Channel> channels,
                          state::InputSource source = state::input_source::Local{}) {
  return state::Input{name, std::move(source), std::move(channels)};
}

inline state::Mix mix(const std::string& name, std::vector<state::MixGain> gains = {}, bool internal = false) {
  state::Mix m;
  m.name = name;
  m.gains = std::move(gains);
  m.internal = internal;
  return m;
}

}  // namespace zelmor::gui::view::test
