// A look's shader made runnable: one pipeline per pass, the texture plan
// that says where each texture past the first image comes from, the pass
// targets with their size expressions, the imported images uploaded as
// textures, and the parameter block. `check` tests a shader as it would be
// saved, without running it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "video/gpu.hpp"
#include "zelmor-shader/shader.hpp"
#include "zelmor-shader/size.hpp"

namespace zelmor_video::engine {

namespace fs = std::filesystem;
using zelmor_shader::shader::Compiled;
using zelmor_shader::shader::ShaderError;
using zelmor_shader::size::Expr;

// The path unchanged when it is absolute or no folder is given, else the
// folder joined with it. Never touches the file system.
fs::path resolve(const std::optional<fs::path>& folder, const fs::path& path);

// What the file system says of a file: its modification time when it gives
// one, and its size.
struct Stamp {
  std::optional<fs::file_time_type> time;
  std::uint64_t size = 0;
  bool operator==(const Stamp&) const = default;
};

// The file's stamp, or none when its metadata cannot be read.
std::optional<Stamp> stamp_of(const fs::path& path);

// A file a program read besides its own, with its stamp as read before it
// was opened (none when unreadable).
using Dep = std::pair<fs::path, std::optional<Stamp>>;

// Where one texture of the plan comes from; `n` counts each kind from 0.
struct PlanEntry {
  enum class From : std::uint8_t { Buffer = 0, Imported = 1, Audio = 2, Image = 3, Depth = 4 };
  From from = From::Buffer;
  std::uint32_t n = 0;
  // For audio textures.
  bool fft = false;
  std::uint32_t width = 0;
  bool operator==(const PlanEntry&) const = default;
};

struct Program {
  // The first float parameter named "amount" whose range holds 0: the
  // shader then fades itself and the look's amount is its business.
  std::optional<std::size_t> own_amount;
  Compiled compiled;
  std::vector<gpu::PipelineRef> pipelines;
  // Per pass: the pass-target buffer it renders into, none for the output.
  std::vector<std::optional<std::uint32_t>> targets;
  // Per pass-target buffer: its width and height expressions.
  std::vector<std::pair<std::optional<Expr>, std::optional<Expr>>> sizes;
  std::vector<PlanEntry> plan;
  std::vector<gpu::Target> images;
  std::vector<Dep> deps;

  // The pipelines, sizes, imported images and amount of a compiled shader
  // at `path`; the first failure otherwise. `read`, when given, gets the
  // imported files looked at even when the build fails, so that a watcher
  // can try again once a missing image appears.
  static std::expected<Program, ShaderError> build(const gpu::Gpu& gpu, Compiled compiled,
                                                   const fs::path& path, std::vector<Dep>* read = nullptr);
};

// A pass's own globals buffer, what was last written into it, and its bind
// groups.
struct PassRun {
  gpu::BufferRef globals;
  std::array<std::uint8_t, zelmor_shader::shader::GLOBALS_BYTES> last{};
  bool written = false;
  gpu::Binds binds;
};

// A pass target's two textures (made at the size the render asks for) and
// which one is current.
struct Buffer {
  std::array<std::optional<gpu::Target>, 2> textures;
  std::uint8_t current = 0;
  bool float_ = false;
  bool persistent = false;
};

// What a good build hands to its look.
struct Ready {
  Program program;
  gpu::BufferRef params;
  std::vector<PassRun> runs;
  std::vector<Buffer> buffers;
  // One per header parameter, at its default.
  std::vector<float> values;
  // The parameter block's bytes, zeroed.
  std::vector<std::uint8_t> bytes;

  static Ready make(const gpu::Gpu& gpu, Program program);
};

// One look at a shader file: a new build, or why there is none.
using Built = std::variant<Ready, ShaderError>;

// "{}: not a shader file (.wgsl, .glsl, .frag, .fs)".
ShaderError not_a_shader(const fs::path& path);

// Whether `text`, saved at `path`, would run: it must be a shader file that
// compiles; with a GPU its program must build, without one its size
// expressions must parse and its imported images decode.
std::expected<void, ShaderError> check(std::string_view text, const fs::path& path,
                                       const std::optional<gpu::Gpu>& gpu);

}  // namespace zelmor_video::engine
