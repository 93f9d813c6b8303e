// A simulated camera plugged into the simulated cameras, and a configuration
// whose one video channel `local·cam` shows it.
#pragma once

#include "ovanti-zelmor/setup/config/config.hpp"
#include "platform/video/simulated.hpp"

namespace zelmor::plane::testing {

inline ovanti_platform::video::Device desk_cam() {
  ovanti_platform::video::Device cam;
  cam.id = "cam1";
  cam.name = "Desk Cam";
  cam.formats = {{1280, 720, ovanti_platform::video::Pixels::uyvy, {{1, 30}}}};
  return cam;
}

inline config::Config camera_config() {
  config::Config c;
  config::InputConfig local;
  local.name = "local";
  config::ChannelConfig row;
  row.name = "cam";
  row.kind = config::InputKind::video;
  row.source = "camera:cam1";
  local.channel.push_back(row);
  c.input.push_back(local);
  return c;
}

}  // namespace zelmor::plane::testing
