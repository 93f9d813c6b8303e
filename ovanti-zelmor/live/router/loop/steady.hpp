// The router's test of whether anything would take a steady signal: a
// destination or announced device by its rules, a row of the mapping that
// follows the hub's own signals, a live video parameter driven by exactly
// that address, a console page that watches, or the window's OSC ring
// asking for every message. Built on the stack for one decision.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/osc/dest_table/router.hpp"
#include "ovanti-zelmor/shell/steady/steady.hpp"
#include "zelmor-api-rings/rings.hpp"
#include "zelmor-api/control/mapping.hpp"

namespace zelmor::router {

struct SteadyTakers final : steady::Takers {
  // Addresses that drive live video parameters; matched whole.
  std::vector<std::string> names;
  const dest_table::Router* router = nullptr;
  // The rows of the mapping whose model and input are both "local", their
  // controls matched as address patterns; none when there is no such mapping.
  const std::vector<zelmor_api::control::MappingRow>* local_rows = nullptr;
  // The producer of the window's OSC ring, once attached.
  const zelmor_api::ring::Producer<zelmor_api::frames::OscFrame>* rings = nullptr;
  // A console page watches something.
  bool all = false;

  bool takes(std::string_view address) const override;
};

}  // namespace zelmor::router
