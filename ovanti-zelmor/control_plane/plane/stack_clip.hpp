// The shader stack clipboard: a video mix's looks, with the mapping rows
// that play them, kept in a folder so that a copy outlives a vibe switch
// and a restart. The folder holds `stack.toml` and copies of the shader
// files the looks read (`shaders/<name>`).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-serial/declare.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "zelmor-api/shaders/looks.hpp"
#include "zelmor-api/shaders/outputs.hpp"

namespace zelmor::plane::stack {

using Path = std::filesystem::path;

// One mapping row that plays the copied mix: its controller, its control
// and the action's text, with its controller's model and how the control
// drives the action, so that a paste puts down the row as it was.
struct Row {
  std::string controller;
  std::string control;
  std::string action;
  std::string model;
  std::optional<zelmor_api::control::Response> response;
  std::optional<std::array<float, 2>> range;
  std::optional<zelmor_api::control::Relative> relative;
  std::optional<zelmor_api::control::Curve> curve;
  bool operator==(const Row&) const = default;
};
OVANTI_DESCRIBED(Row)

// One look of the copied mix: its shader file (a copy in the stack's folder
// as "shaders/<name>", else where the file was), how much of it shows, its
// image binds and its parameter settings with their drives.
struct Look {
  std::string name;
  std::string file;
  float amount = 1.0F;
  std::map<std::string, std::string> bind;
  std::vector<zelmor_api::shaders::ShaderParam> param;
  bool operator==(const Look&) const = default;

  // The look of a chain's slot, reading `file`.
  static Look of(const zelmor_api::shaders::ShaderSlot& slot, std::string file);
  // The slot it puts on a chain (no live amount).
  zelmor_api::shaders::ShaderSlot slot() const;
};
OVANTI_DESCRIBED(Look)

struct Stack {
  std::uint32_t format = 1;
  std::string vibe;
  std::string mix;
  // The audio mix the copied mix heard.
  std::string audio = "main";
  std::vector<Look> looks;
  std::vector<Row> rows;
  bool operator==(const Stack&) const = default;

  // The state's `clipboard` counts.
  zelmor_api::shaders::CopiedStack counted() const;
};
OVANTI_DESCRIBED(Stack)

// A name that may name a file in a folder: not empty, no "/", "\\" or NUL,
// not beginning with ".".
bool file_safe(std::string_view name);

// Writes a fresh `stack` folder beside the old one (its shader files copied
// from where the looks name them, relative files against `shaders_from`)
// and puts it in the old one's place.
std::expected<void, std::string> write(const Path& stack_dir, Stack stack, const std::optional<Path>& shaders_from);
// The stack in the folder; none when the folder holds none.
std::expected<std::optional<Stack>, std::string> read(const Path& stack_dir);
// The stack's looks with their shader files copied into the vibe's folder
// (`shaders/`, the same bytes reused), and every level drive on the audio
// the copied mix heard following `heard`.
std::expected<std::vector<zelmor_api::shaders::ShaderSlot>, std::string> pasted_looks(const Stack& stack,
                                                                                   const Path& stack_dir,
                                                                                   const Path& vibe_dir,
                                                                                   std::string_view heard);

// The running mapping set as the clipboard sees it; unset: the hub keeps no
// mapping rows, and a paste leaves the controls alone.
struct Mappings {
  // The running set's mappings, in name order.
  std::function<std::vector<control::mapping::Saved>()> saved;
  // Checks the rows on their controllers in place of the rows that played
  // the mix, as `controls` says, changing nothing; gives the step that puts
  // them there and writes the changed controllers' files.
  std::function<std::expected<std::function<void()>, ovanti_api::ApiError>(
      const std::vector<Row>& rows, std::string_view mix, zelmor_api::shaders::StackControls controls)>
      put;
};

}  // namespace zelmor::plane::stack

namespace zelmor::plane::parts {

// The stack clipboard as the hub holds it: the stack last copied or read
// from its folder, which the state counts.
class Clipboard {
 public:
  // The stack held; none before a copy or a read found one.
  const std::optional<stack::Stack>& stack() const { return stack_; }
  // The folder's stack taken up at start, so that a copy outlives a
  // restart; a folder that cannot be read leaves the clipboard as it is.
  void restore(const stack::Path& stack_dir);
  // The stack written to the folder and held as the folder now reads it
  // (as copied when it cannot be read back); the reason when it could not
  // be written, with the clipboard as it was.
  std::expected<void, std::string> copy(const stack::Path& stack_dir, stack::Stack copied,
                                        const std::optional<stack::Path>& shaders_from);
  // The folder's stack held, none when it holds none; the reason when it
  // cannot be read, with the clipboard as it was.
  std::expected<void, std::string> read(const stack::Path& stack_dir);

  // How the clipboard reads and writes the running mapping set's rows; a
  // hook left empty: this hub keeps no mapping set.
  const stack::Mappings& mappings() const { return mappings_; }
  void set_mappings(stack::Mappings mappings) { mappings_ = std::move(mappings); }

 private:
  std::optional<stack::Stack> stack_;
  stack::Mappings mappings_;
};

}  // namespace zelmor::plane::parts
