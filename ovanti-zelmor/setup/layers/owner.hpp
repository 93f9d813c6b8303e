// Which document owns an edit of one state path: the machine configuration,
// this machine's inputs or outputs file, the routing or the vibe — or none,
// and why not. The commit marks the owning document changed and schedules
// its writing.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelmor::layers::owner {

enum class Owner : std::uint8_t {
  machine,       // zelmor.toml
  inputs_file,   // this machine's inputs file
  outputs_file,  // this machine's outputs file
  routing_file,  // the routing in force
  vibe_file,     // the running vibe
  transient,     // live state no document holds
  observed,      // what the hub observes; no edit sets it
  derived,       // computed from several documents or the running setup
  unknown,       // a path the table does not know
};

Owner owner(std::string_view path);

}  // namespace zelmor::layers::owner
