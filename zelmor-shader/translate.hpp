// The shader translator: what the engine asks of the libraries that turn a
// shader language into a GPU module. Each language has a front end that
// parses its text into SPIR-V; validation, the fragment entry and the
// globals a module reads are read from the SPIR-V, one rule for every
// language.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor_shader::translate {

// A module in SPIR-V words, the form the GPU layer builds pipelines from.
struct Module {
  std::vector<std::uint32_t> words;
  // Set by a front end whose text reads the globals block whole although
  // its SPIR-V can only show that as reads of every member.
  bool whole_globals = false;
  std::span<const std::uint32_t> spirv() const { return words; }
  bool operator==(const Module&) const = default;
};

// A translator's refusal in its own words, with the 1-based line of the
// translated text it points at, when it points at one.
struct Failure {
  std::string message;
  std::optional<std::uint32_t> line;
  bool operator==(const Failure&) const = default;
};

// One shader language's front end.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // The text as a fragment-stage module, or the first error it reports. A
  // text that parses but has no entry point at all may give an empty module
  // (some translators cannot make a module without one).
  virtual std::expected<Module, Failure> parse(std::string_view text) const = 0;
};

enum class Stage : std::uint8_t { Fragment, Vertex };

// GLSL through glslang: a Vulkan-rules shader of the stage for SPIR-V 1.0,
// with no macros of ours predefined. Safe to call from any thread.
const FrontEnd& glsl(Stage stage = Stage::Fragment);

// WGSL, parsed and checked by our own front end and written out as GLSL
// 450 with `#line` directives, so that every message glslang might still
// give lands on the WGSL line; then glslang as above. The module holds the
// first entry point of the stage, under its WGSL name. Safe to call from any
// thread.
const FrontEnd& wgsl(Stage stage = Stage::Fragment);

// The GLSL text the WGSL front end hands to glslang, for tests and tools.
std::expected<std::string, Failure> wgsl_to_glsl(std::string_view text, Stage stage = Stage::Fragment);

// The SPIR-V validator's verdict with every check on, for Vulkan 1.0.
std::expected<void, Failure> validate(const Module& module);

// The name of the module's first fragment-stage entry point.
std::optional<std::string> fragment_entry(const Module& module);

// Which members of the block at set 0, binding 0 the module reads: bit i for
// member i, read through an access chain with a constant index; all 16 bits
// for a dynamic index, a load of the whole block, or any other use it cannot
// tell apart; 0 when no such block exists.
std::uint16_t uses(const Module& module);

}  // namespace zelmor_shader::translate
