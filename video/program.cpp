/*
 * Turns a compiled shader into what the engine needs to run it, and checks a shader's text without
 * running it. `plan_of` lists the header's textures, and its distinct target names give the order
 * that sizes, pass targets and buffers share as an index. `Program::build` makes the pipelines,
 * parses the sizes and loads the imported images; `Ready::make` then adds the per-use buffers and
 * default parameter values. `check` goes through the same parsing and adds a size limit test, with
 * or without a device. Errors travel back as `ShaderError` values, and the first one ends the
 * work.
 */
#include "video/program.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <system_error>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "video/image_file.hpp"

namespace zelmor_video::engine {

namespace header = zelmor_shader::header;
namespace shader = zelmor_shader::shader;
using header::TextureRef;

// A relative path is joined to the folder, so "a.wgsl" under "looks" becomes "looks/a.wgsl"; an
// absolute path, or the lack of a folder, leaves it as given.
fs::path resolve(const std::optional<fs::path>& folder, const fs::path& path) {
  if (!folder || path.is_absolute()) return path;
  return *folder / path;
}

// None when the size cannot be read, as for a missing file. If just the time fails, the stamp
// keeps the size alone. The error-code overloads report a failing file system without throwing.
std::optional<Stamp> stamp_of(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  Stamp out;
  out.size = size;
  auto time = fs::last_write_time(path, error);
  if (!error) out.time = time;
  return out;
}

ShaderError not_a_shader(const fs::path& path) {
  return {fmt::format("{}: not a shader file (.wgsl, .glsl, .frag, .fs)", path.string()), std::nullopt};
}

namespace {

struct Plan {
  std::vector<PlanEntry> entries;
  // Distinct pass-target names in plan order.
  std::vector<std::string> targets;
};

// Goes through the textures in header order, which is also the order of the entries.
Plan plan_of(const header::Header& header) {
  Plan out;
  // One counter for each `From` value, indexed by the enum, so a further source needs a longer
  // array.
  std::array<std::uint32_t, 5> counts{};
  for (const TextureRef& texture : header.textures()) {
    PlanEntry entry;
    switch (texture.kind) {
      case TextureRef::Kind::Buffer:
        entry.from = PlanEntry::From::Buffer;
        // Pushed in step with the Buffer counter, which makes a Buffer entry's `n` the index of
        // its name in `targets`.
        out.targets.push_back(texture.name);
        break;
      case TextureRef::Kind::Imported:
        entry.from = PlanEntry::From::Imported;
        break;
      case TextureRef::Kind::Audio:
        entry.from = PlanEntry::From::Audio;
        if (texture.audio) {
          entry.fft = texture.audio->fft;
          entry.width = texture.audio->width();
        }
        break;
      case TextureRef::Kind::Depth:
        entry.from = PlanEntry::From::Depth;
        break;
      case TextureRef::Kind::Image:
        entry.from = PlanEntry::From::Image;
        break;
    }
    // Numbers an entry among those of its own source: buffer, image, buffer get 0, 0, 1.
    entry.n = counts[static_cast<std::size_t>(entry.from)]++;
    out.entries.push_back(entry);
  }
  return out;
}

// The first pass that names a target stands for all passes that name it.
const header::Pass* first_pass(const header::Header& header, const std::string& target) {
  for (const auto& pass : header.passes)
    if (pass.target == target) return &pass;
  return nullptr;
}

using Sizes = std::vector<std::pair<std::optional<Expr>, std::optional<Expr>>>;

// One pair per target at the same index. An empty side means the header states no size for it;
// text that does not parse ends the whole call with the side, the target and the text in the
// message.
std::expected<Sizes, ShaderError> parse_sizes(const header::Header& header,
                                              const std::vector<std::string>& targets) {
  const auto names = header.param_names();
  Sizes out;
  for (const auto& target : targets) {
    const header::Pass* pass = first_pass(header, target);
    auto one = [&](const std::optional<std::string>& text,
                   std::string_view side) -> std::expected<std::optional<Expr>, ShaderError> {
      // This is a success holding an empty side, not an error.
      if (!pass || !text) return std::nullopt;
      auto parsed = Expr::parse(*text, names);
      if (!parsed)
        return std::unexpected(
            ShaderError{fmt::format("the {} of {} ({}): {}", side, target, *text, parsed.error()), std::nullopt});
      return std::move(*parsed);
    };
    auto width = one(pass ? pass->width : std::nullopt, "width");
    if (!width) return std::unexpected(width.error());
    auto height = one(pass ? pass->height : std::nullopt, "height");
    if (!height) return std::unexpected(height.error());
    out.emplace_back(std::move(*width), std::move(*height));
  }
  return out;
}

// A mix with no picture in it renders at this size, which a check takes.
constexpr std::uint32_t CHECK_WIDTH = 1920;
constexpr std::uint32_t CHECK_HEIGHT = 1080;

// The first pass-target side that would be drawn smaller than it asks, at
// the check's render size with every parameter at its default: the engine
// holds each side within the texture limit without a word.
std::optional<ShaderError> clamped_side(const header::Header& header, const std::vector<std::string>& targets,
                                        const Sizes& sizes) {
  // In the order of `header.params`, the same list that `param_names` numbers for the expressions.
  std::vector<float> defaults;
  for (const header::ParamDecl& decl : header.params) defaults.push_back(decl.default_);
  for (std::size_t i = 0; i < targets.size() && i < sizes.size(); ++i) {
    const header::Pass* pass = first_pass(header, targets[i]);
    for (const auto& [expr, text, side] : {std::tuple{&sizes[i].first, &pass->width, "width"},
                                           std::tuple{&sizes[i].second, &pass->height, "height"}}) {
      if (!*expr) continue;
      const double value = (*expr)->eval(CHECK_WIDTH, CHECK_HEIGHT, defaults);
      // Compared after rounding: 8192.4 becomes 8192 and passes, while 8192.5 becomes 8193 and is
      // reported. Values that are not finite are not judged here.
      if (!std::isfinite(value) || std::round(value) <= double(image_file::MAX_SIDE)) continue;
      return ShaderError{fmt::format("the {} of {} ({}) is {} at a {}×{} render, more than the {} a side a "
                                     "texture can have: it would be drawn at {}",
                                     side, targets[i], **text, ovanti_base::text::number(value), CHECK_WIDTH,
                                     CHECK_HEIGHT, image_file::MAX_SIDE, image_file::MAX_SIDE),
                         std::nullopt};
    }
  }
  return std::nullopt;
}

ShaderError image_error(const header::Imported& image, std::string_view reason) {
  return {fmt::format("imported image {} ({}): {}", image.name, image.path, reason), std::nullopt};
}

// Each imported image decoded in header order; `deps` gets each file's
// stamp before it is opened, so that a change during the read is seen at
// the next look.
template <typename Each>
std::expected<void, ShaderError> read_images(const header::Header& header, const fs::path& path,
                                             std::vector<Dep>* deps, Each&& each) {
  for (const auto& image : header.imported) {
    auto file = image_file::beside(path, image.path);
    // A refused path ends the read before a stamp is noted, so the file it names is never looked
    // at.
    if (!file) return std::unexpected(image_error(image, file.error()));
    // Noted before decoding, so a file that is missing or broken is still among the dependencies
    // and its later repair can be noticed.
    if (deps) deps->emplace_back(*file, stamp_of(*file));
    auto decoded = image_file::decode(*file);
    if (!decoded) return std::unexpected(image_error(image, decoded.error()));
    each(*decoded);
  }
  return {};
}

// The index of the shader's own "amount" parameter, if it is a float whose range contains 0. The
// bounds may be given in either order: 1 to 0 counts, 0.5 to 2 does not. The first parameter of
// that name decides, and later ones are not tried.
std::optional<std::size_t> own_amount_of(const header::Header& header) {
  for (std::size_t i = 0; i < header.params.size(); ++i) {
    const auto& p = header.params[i];
    if (p.name != "amount") continue;
    if (p.kind == header::ParamKind::Float && std::min(p.min, p.max) <= 0 && std::max(p.min, p.max) >= 0)
      return i;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Program, ShaderError> Program::build(const gpu::Gpu& gpu, Compiled compiled,
                                                   const fs::path& path, std::vector<Dep>* read_deps) {
  // A reference into `compiled`, which is why that is moved into the result as the last step.
  const auto& header = compiled.header;
  Program out;
  Plan plan = plan_of(header);
  for (std::uint32_t i = 0; i < header.pass_count(); ++i) {
    std::optional<std::uint32_t> target;
    // `pass_count` may exceed the declared passes; a pass beyond them, or one without a target
    // name, gets an empty target.
    if (i < header.passes.size() && header.passes[i].target) {
      auto at = std::ranges::find(plan.targets, *header.passes[i].target);
      if (at != plan.targets.end()) target = static_cast<std::uint32_t>(at - plan.targets.begin());
    }
    out.targets.push_back(target);
  }
  auto pipelines = gpu::program_pipelines(gpu, compiled, "zelmor-video pass");
  if (!pipelines) return std::unexpected(pipelines.error());
  out.pipelines = std::move(*pipelines);
  auto sizes = parse_sizes(header, plan.targets);
  if (!sizes) return std::unexpected(sizes.error());
  out.sizes = std::move(*sizes);
  // Each image is uploaded as soon as it is decoded, so the decoded pixels of several images are
  // not held at once.
  auto read = read_images(header, path, &out.deps, [&](const image_file::Rgba& image) {
    auto target = gpu.target(image.width, image.height, gpu::Format::Rgba8Unorm, false);
    gpu->device->write_texture(target.texture, image.pixels, 4 * image.width);
    out.images.push_back(std::move(target));
  });
  // Copied before the result is looked at, so that a caller whose build failed on an image still
  // learns which files to watch. An earlier failure, in the pipelines or the sizes, leaves
  // `read_deps` untouched.
  if (read_deps) *read_deps = out.deps;
  if (!read) return std::unexpected(read.error());
  out.own_amount = own_amount_of(header);
  out.plan = std::move(plan.entries);
  out.compiled = std::move(compiled);
  return out;
}

Ready Ready::make(const gpu::Gpu& gpu, Program program) {
  Ready out;
  const auto& header = program.compiled.header;
  const auto bytes = shader::params_bytes(header.params.size());
  out.params = gpu->device->buffer("zelmor-video params", bytes,
                                   ovanti_platform::gpu::UNIFORM | ovanti_platform::gpu::COPY_DST);
  // Each pass gets its own globals buffer, so writing one pass's values does not overwrite
  // another's.
  out.runs.resize(header.pass_count());
  for (auto& run : out.runs)
    run.globals = gpu->device->buffer("zelmor-video globals", shader::GLOBALS_BYTES,
                                      ovanti_platform::gpu::UNIFORM | ovanti_platform::gpu::COPY_DST);
  for (const PlanEntry& entry : program.plan) {
    if (entry.from != PlanEntry::From::Buffer) continue;
    Buffer buffer;
    // The n-th buffer is the n-th distinct target name, found by its first pass.
    for (std::size_t i = 0; i < program.targets.size(); ++i)
      if (program.targets[i] == entry.n && i < header.passes.size()) {
        // Passes that write the same target share one buffer, and the first of them settles its
        // format and whether it persists. If passes 0 and 2 name one target, the flags of pass 2
        // have no effect.
        buffer.float_ = header.passes[i].float_;
        buffer.persistent = header.passes[i].persistent;
        break;
      }
    out.buffers.push_back(std::move(buffer));
  }
  // Values start at the header's defaults, while the byte image beside them starts as zeros and
  // holds no defaults yet.
  for (const auto& p : header.params) out.values.push_back(p.default_);
  out.bytes.assign(bytes, 0);
  // Moved last, because `header` refers into `program` until here.
  out.program = std::move(program);
  return out;
}

// The same steps as a real load, ordered so that the language, the text and the sizes are settled
// before a device or an image file is touched.
std::expected<void, ShaderError> check(std::string_view text, const fs::path& path,
                                       const std::optional<gpu::Gpu>& gpu) {
  auto lang = shader::Lang::of(path);
  if (!lang) return std::unexpected(not_a_shader(path));
  auto compiled = shader::compile(text, *lang == shader::Lang::Glsl);
  if (!compiled) return std::unexpected(compiled.error());
  const auto& header = compiled->header;
  const std::vector<std::string> targets = plan_of(header).targets;
  auto sizes = parse_sizes(header, targets);
  if (!sizes) return std::unexpected(sizes.error());
  // Refused here but not in `Program::build`, so a shader can fail the check and still build.
  if (auto clamped = clamped_side(header, targets, *sizes)) return std::unexpected(*clamped);
  if (gpu) {
    // Takes the compiled shader away, so `header` must not be used after this. Building also reads
    // the images, which is why this branch does not read them itself.
    auto built = Program::build(*gpu, std::move(*compiled), path);
    if (!built) return std::unexpected(built.error());
    return {};
  }
  // Without a device the images are still found and decoded, then dropped, so a missing or
  // unreadable picture is reported either way.
  return read_images(header, path, nullptr, [](const image_file::Rgba&) {});
}

}  // namespace zelmor_video::engine
