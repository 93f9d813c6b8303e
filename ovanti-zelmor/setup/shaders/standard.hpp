// The nineteen shader files the hub ships, and putting them read-only into
// their folder at start-up so that video mixes and the shader library use
// them like any other file.
//
// The nineteen standard shaders (`shaders/standard`: the files live in
// `standard/` as GLSL with marks where embed.cmake puts the shared inputs, the
// `sig` pass and the music block, which turns the spectrum into bass, mids,
// highs, a slow bass and a kick kept in the 2 × 1 target; `install` writes,
// read-only and beside-then-renamed, only the files whose bytes differ, and
// the start-up step "standard shaders" runs it into
// `$XDG_DATA_HOME/ovanti-zelmor/shaders/standard` outside test processes,
// warning "could not write the standard shaders into …" on a failure; the
// lavapipe tests keep one PNG per shader in the build's `standard-shaders/`
// folder).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"

namespace zelmor::shaders::standard {

struct File {
  std::string_view name;
  std::string_view bytes;
};

inline constexpr std::size_t COUNT = 19;

// The files in the order they are written. Every one opens with the same
// inputs (inputImage, spectrum, amount, react) and the pass `sig`, and carries
// the same block that turns the program audio into bass, mids, highs and a
// kick.
extern const std::array<File, COUNT> FILES;

// $XDG_DATA_HOME/ovanti-zelmor/shaders/standard (else under HOME); none when
// neither is set.
std::optional<std::filesystem::path> standard_dir(const config::Env& env);

// Writes every file whose bytes differ from the shipped ones (a missing or
// unreadable one included) and leaves each read-only; files already right
// are not touched. Answers the folder, or the first file-system error.
ovanti_base::Result<std::filesystem::path> install(const std::filesystem::path& folder);

// Start-up: installs into `folder` unless this is a test process, logging
// "could not write the standard shaders into <folder>: <error>" at warn level
// on failure. Answers the standard folder the library shows, or none.
std::optional<std::filesystem::path> install_at_start(const std::optional<std::filesystem::path>& folder,
                                                      bool test_process);

}  // namespace zelmor::shaders::standard
