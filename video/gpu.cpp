/*
 * Builds the state that all copies of a Gpu share and, from it, targets, bind groups, pipelines
 * and passes. Gpu::with takes the shaders own_shaders compiled, turns them into pipelines through
 * make_pipeline and freezes the result; afterwards only the atomic counters change. A read draws
 * the view into a target of the asked size, copies that to a staging buffer, submits, polls, and
 * then waits on a MapAnswer set by the map's callback. Binds and Readback belong to their callers
 * and have no lock, so one thread at a time may use each.
 */
#include "video/gpu.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/gpu/vulkan.hpp"
#include "zelmor-shader/own.hpp"

namespace zelmor_video::gpu {

namespace shader = zelmor_shader::shader;
namespace own = zelmor_shader::own;

namespace {

// A read gives the GPU this long to finish and its map to answer.
constexpr auto READ_LIMIT = std::chrono::seconds(5);

// Starting at 1 keeps a minted id apart from a default GpuId, whose value is 0.
std::atomic<std::uint64_t> next_gpu_id{1};

// The engine's own shaders, compiled once per process: compiling is pure.
struct OwnShaders {
  zelmor_shader::translate::Module vertex;
  shader::Compiled copy;
  shader::Compiled uyvy;
  shader::Compiled primaries;
  shader::Compiled crossfade;
};

// The local static is initialised once even when several threads arrive together. A failed compile
// is kept as well, so later calls return the same error without another try.
const std::expected<OwnShaders, std::string>& own_shaders() {
  static const std::expected<OwnShaders, std::string> compiled =
      []() -> std::expected<OwnShaders, std::string> {
    auto vertex = own::vertex();
    if (!vertex) return std::unexpected(vertex.error().shown());
    OwnShaders out{std::move(*vertex), {}, {}, {}, {}};
    std::pair<std::string_view, shader::Compiled*> passes[] = {{own::COPY, &out.copy},
                                                               {own::UYVY, &out.uyvy},
                                                               {own::PRIMARIES, &out.primaries},
                                                               {own::CROSSFADE, &out.crossfade}};
    for (auto& [source, into] : passes) {
      auto compiled = shader::compile(source, false);
      if (!compiled) return std::unexpected(compiled.error().shown());
      *into = std::move(*compiled);
    }
    return out;
  }();
  return compiled;
}

Target make_target(device::Device& device, std::string label, std::uint32_t width, std::uint32_t height,
                   Format format, std::uint32_t usage) {
  // The Target records the raised size, not the asked one: 0 × 720 gives width 1 and height 720.
  // Code that compares a wanted size with a Target must raise it the same way first.
  width = std::max(width, 1U);
  height = std::max(height, 1U);
  auto texture = device.texture(std::move(label), width, height, format, usage);
  auto view = device.view(texture);
  return {std::move(texture), std::move(view), width, height};
}

// The one-shot answer of a map, awaited with a time limit.
struct MapAnswer {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<bool> ok;

  // The value is written under the lock, so a waiter cannot find it empty and then miss the
  // notification before it sleeps.
  void set(bool value) {
    {
      std::lock_guard held(lock);
      ok = value;
    }
    changed.notify_all();
  }
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock held(lock);
    // The predicate covers an answer set before the wait began and a wake-up without one. If the
    // deadline passes unanswered, ok is still empty and the result is false, the same as for a
    // failed map.
    changed.wait_until(held, deadline, [&] { return ok.has_value(); });
    return ok.value_or(false);
  }
};

}  // namespace

GpuId GpuId::mint() {
  return {next_gpu_id.fetch_add(1)};
}

Counts::Values Counts::get() const {
  // The values are matched by position, so this order must follow the fields of Values; two
  // swapped entries would still compile and report under each other's name.
  return {uploads.load(), imports.load(), reused.load(),  shared.load(),  converted.load(), readbacks.load(),
          passes.load(),  frames.load(),  targets.load(), submits.load(), writes.load()};
}

bool wanted_features(const device::AdapterInfo& adapter) {
  return adapter.timestamps;
}

std::uint32_t read_pitch(std::uint32_t width) {
  // The sum is done in 64 bits so that a large width does not wrap before rounding. With an
  // alignment of 256, a width of 100 needs 400 bytes: (400 + 255) / 256 is 2, giving a pitch of
  // 512.
  return static_cast<std::uint32_t>((std::uint64_t{width} * 4 + device::COPY_PITCH_ALIGN - 1) /
                                    device::COPY_PITCH_ALIGN * device::COPY_PITCH_ALIGN);
}

std::expected<Gpu, std::string> Gpu::make(device::Instance& instance) {
  auto adapter = instance.adapter();
  if (!adapter) return std::unexpected("no GPU adapter: " + adapter.error());
  auto info = (*adapter)->info();
  auto made = (*adapter)->device("zelmor-video", wanted_features(info));
  // A refused device gets the same prefix as a missing adapter, so a caller sees one wording for
  // both and the reason after it.
  if (!made) return std::unexpected("no GPU adapter: " + made.error());
  return with(std::move(*made), fmt::format("{} ({})", info.name, info.backend));
}

std::expected<Gpu, std::string> open_vulkan(std::function<void(std::string_view)> said, bool validation) {
  auto instance = device::vulkan_instance({.validation = validation, .said = std::move(said)});
  return Gpu::make(*instance);
}

std::expected<Gpu, std::string> Gpu::with(std::shared_ptr<device::Device> dev, std::string adapter) {
  auto state = std::make_shared<GpuState>();
  state->adapter = std::move(adapter);
  state->device = dev;
  state->layout = dev->bind_group_layout("zelmor-video pass");
  state->pipeline_layout = dev->pipeline_layout("zelmor-video pass", state->layout);
  const auto& shaders = own_shaders();
  if (!shaders) return std::unexpected("the engine's own pass: " + shaders.error());
  state->vertex = dev->shader_module("zelmor-video vertex", shaders->vertex.spirv());
  state->sampler = dev->sampler("zelmor-video");
  state->globals =
      dev->buffer("zelmor-video uniforms", shader::GLOBALS_BYTES, device::UNIFORM | device::COPY_DST);
  state->params =
      dev->buffer("zelmor-video uniforms", shader::params_bytes(0), device::UNIFORM | device::COPY_DST);

  // A pipeline is tied to the format it draws into, so the copy shader is built twice, once for
  // each byte order a read can ask for.
  std::tuple<PipelineRef*, const shader::Compiled*, const char*, Format> pipelines[] = {
      {&state->copy_rgba, &shaders->copy, "zelmor-video copy rgba", Format::Rgba8Unorm},
      {&state->copy_bgra, &shaders->copy, "zelmor-video copy bgra", Format::Bgra8Unorm},
      {&state->uyvy, &shaders->uyvy, "zelmor-video uyvy", Format::Rgba8Unorm},
      {&state->primaries, &shaders->primaries, "zelmor-video primaries", Format::Rgba8Unorm},
      {&state->crossfade, &shaders->crossfade, "zelmor-video crossfade", Format::Rgba8Unorm}};
  for (auto& [into, compiled, label, format] : pipelines) {
    auto pipeline = make_pipeline(*dev, state->pipeline_layout, state->vertex, *compiled, label, format);
    // Returning early drops the half-filled state, and with it this state's hold on whatever was
    // made so far.
    if (!pipeline) return std::unexpected("the engine's own pass: " + pipeline.error().message);
    *into = std::move(*pipeline);
  }

  state->black = make_target(*dev, "zelmor-video black", 1, 1, Format::Rgba8Unorm,
                             device::COPY_DST | device::TEXTURE_BINDING);
  // One pixel of four bytes, hence the row pitch of 4 in the write below. This write is why black
  // has COPY_DST among its usages and blank does not.
  const std::uint8_t opaque_black[4] = {0, 0, 0, 255};
  dev->write_texture(state->black.texture, opaque_black, 4);
  // Never written: reads as transparent black.
  state->blank = make_target(*dev, "zelmor-video blank", 1, 1, Format::Rgba8Unorm, device::TEXTURE_BINDING);
  // The id is taken last, so a Gpu that failed to build uses none up.
  state->id = GpuId::mint();
  return Gpu(std::move(state));
}

Target Gpu::target(std::uint32_t width, std::uint32_t height, Format format, bool render) const {
  std::uint32_t usage = device::COPY_SRC | device::COPY_DST | device::TEXTURE_BINDING;
  if (render) {
    usage |= device::RENDER_ATTACHMENT;
    // Only targets that can be rendered to are counted; a plain texture leaves the counter alone.
    state_->counts.targets.fetch_add(1);
  }
  return make_target(*state_->device, "zelmor-video", width, height, format, usage);
}

BindGroupRef Gpu::bind_with(const ViewRef& image, std::span<const ViewRef> extras, std::size_t count,
                            const BufferRef& globals, const BufferRef& params) const {
  device::BindGroupDesc desc{state_->layout,  globals ? globals : state_->globals, image,
                             state_->sampler, params ? params : state_->params,    {}};
  // Every slot of the descriptor is filled, whatever the caller passed. With count 2 and extras
  // {a, null, c}, slot 0 gets a, slot 1 gets blank because its view is null, and slot 2 gets blank
  // because it lies past count, so c is ignored.
  for (std::size_t i = 0; i < desc.extras.size(); ++i)
    desc.extras[i] = i < count && i < extras.size() && extras[i] ? extras[i] : state_->blank.view;
  return state_->device->bind_group(std::move(desc));
}

void Gpu::pass_timed(device::Encoder& encoder, const PipelineRef& pipeline, const BindGroupRef& binds,
                     const ViewRef& target, std::optional<device::TimestampWrites> stamps) const {
  encoder.pass({target, pipeline, binds, std::move(stamps)});
  // Counted when the pass is recorded; the caller still has to finish the encoder and submit it.
  state_->counts.passes.fetch_add(1);
}

std::expected<PipelineRef, shader::ShaderError> make_pipeline(
    device::Device& dev, const std::shared_ptr<device::PipelineLayout>& layout,
    const std::shared_ptr<device::ShaderModule>& vertex, const shader::Compiled& compiled,
    const std::string& label, Format format) {
  // The scope spans both the module and the pipeline, so a refusal of either comes back as this
  // function's error. It is popped before any return, which keeps pushes and pops paired.
  dev.push_error_scope();
  auto fragment = dev.shader_module(label, compiled.module.spirv());
  auto pipeline = dev.render_pipeline({label, layout, vertex, fragment, compiled.entry, format});
  if (auto refused = dev.pop_error_scope())
    return std::unexpected(shader::ShaderError{"the GPU refused it: " + *refused, std::nullopt});
  return pipeline;
}

std::expected<std::vector<PipelineRef>, shader::ShaderError> program_pipelines(
    const Gpu& gpu, const shader::Compiled& compiled, const std::string& label) {
  const auto& header = compiled.header;
  // A target counts as float when any pass writing to it says so. If two passes write the same
  // buffer and only one is marked float, both get Rgba16Float, because they draw into the same
  // kind of texture.
  auto is_float = [&](const std::string& target) {
    for (const auto& pass : header.passes)
      if (pass.target == target && pass.float_) return true;
    return false;
  };
  std::vector<PipelineRef> out;
  // pass_count() is the bound, not the list's length: a pass without an entry in the list, or
  // without a named target, gets Rgba8Unorm.
  for (std::uint32_t i = 0; i < header.pass_count(); ++i) {
    bool into_float =
        i < header.passes.size() && header.passes[i].target && is_float(*header.passes[i].target);
    auto pipeline = make_pipeline(*gpu->device, gpu->pipeline_layout, gpu->vertex, compiled, label,
                                  into_float ? Format::Rgba16Float : Format::Rgba8Unorm);
    if (!pipeline) return std::unexpected(pipeline.error());
    out.push_back(std::move(*pipeline));
  }
  return out;
}

BindGroupRef Binds::get_with(const Gpu& gpu, const ViewRef& image, std::span<const ViewRef> extras,
                             std::size_t count, const BufferRef& globals, const BufferRef& params) {
  // Only views below count enter the key, so a change past it still finds the cached group.
  // Entries hold their views by shared pointer, so an address cannot be reused by a new view while
  // its entry lives, and equal pointers mean the same view.
  Extras key{};
  for (std::size_t i = 0; i < key.size() && i < count && i < extras.size(); ++i) key[i] = extras[i];
  for (const auto& entry : entries_)
    if (entry.image == image && entry.extras == key) return entry.group;
  // A hit does not move its entry, so the one dropped is the earliest made, not the least recently
  // used.
  if (entries_.size() >= MAX) entries_.erase(entries_.begin());
  auto group = gpu.bind_with(image, key, count, globals, params);
  entries_.push_back({image, key, group});
  return group;
}

bool Gpu::read_format_into(Readback& rb, const ViewRef& view, std::uint32_t width, std::uint32_t height,
                           Format format, std::vector<std::uint8_t>& out) const {
  std::uint32_t w = std::max(width, 1U), h = std::max(height, 1U);
  std::uint32_t pitch = read_pitch(w);
  auto& dev = *state_->device;
  // Objects kept from another Gpu cannot be used on this device, so everything is dropped at once.
  // A fresh Readback has no id and takes this path too.
  if (rb.made != state_->id) rb = Readback{state_->id, {}, std::nullopt, nullptr, 0, std::nullopt};
  // The raised w and h are compared, since the target stores those; comparing a raw 0 would
  // rebuild the target on every read.
  if (!rb.target || rb.target->width != w || rb.target->height != h || rb.format != format) {
    rb.target = target(w, h, format, true);
    rb.buffer_bytes = std::uint64_t{h} * pitch;
    rb.buffer = dev.buffer("zelmor-video readback", rb.buffer_bytes, device::MAP_READ | device::COPY_DST);
    rb.binds.clear();
    rb.format = format;
  }
  auto encoder = dev.encoder("");
  BindGroupRef group;
  for (const auto& [bound, made] : rb.binds)
    if (bound == view) group = made;
  if (!group) {
    if (rb.binds.size() >= Readback::MAX_BINDS) rb.binds.erase(rb.binds.begin());
    group = bind_with(view, {}, 0);
    rb.binds.emplace_back(view, group);
  }
  // Drawing, rather than copying the view's texture directly, does the scaling and sets the byte
  // order. The format must be Rgba8Unorm or Bgra8Unorm: only these have a copy pipeline, and the
  // pitch assumes four bytes a pixel.
  pass_timed(*encoder, format == Format::Bgra8Unorm ? state_->copy_bgra : state_->copy_rgba, group,
             rb.target->view);
  encoder->copy_to_buffer(rb.target->texture, w, h, rb.buffer, 0, pitch);
  dev.submit(encoder->finish());

  // Shared with the callback, which may run after this read has given up and returned.
  auto answer = std::make_shared<MapAnswer>();
  dev.map_read(rb.buffer, 0, rb.buffer_bytes, [answer](bool ok) { answer->set(ok); });
  // Fixed before the poll, so that poll and wait share one limit: after a poll of 4 s, the wait
  // has 1 s left.
  auto deadline = std::chrono::steady_clock::now() + READ_LIMIT;
  // A map still pending may answer later and leave the buffer mapped: a
  // failed read lets its target and buffer go, and the next makes new ones.
  auto fail = [&] {
    rb.target.reset();
    rb.buffer.reset();
    rb.buffer_bytes = 0;
    rb.format.reset();
    rb.binds.clear();
    return false;
  };
  // A map answers once every submission made before it is done, other
  // threads' among them, and only in a poll: waiting for this read's own
  // submission alone could leave the answer to a poll nobody makes.
  if (!dev.poll(std::nullopt, READ_LIMIT)) return fail();
  // The map's answer is awaited within the same limit, so a lost device
  // never holds the reader past it.
  if (!answer->wait_until(deadline)) return fail();
  auto bytes = dev.mapped(rb.buffer);
  if (bytes.size() < rb.buffer_bytes) {
    // The map did answer here, so the buffer is unmapped before it is let go.
    dev.unmap(rb.buffer);
    return fail();
  }
  // The caller's bytes are first touched here, after the last step that can return false.
  out.clear();
  out.reserve(std::size_t{w} * h * 4);
  for (std::uint32_t r = 0; r < h; ++r) {
    // Rows lie a pitch apart but only the pixels are taken. With w 100 and a pitch of 512, row 2
    // starts at byte 1024 and gives 400 bytes; the 112 after them are padding.
    auto row = bytes.subspan(std::size_t{r} * pitch, std::size_t{w} * 4);
    out.insert(out.end(), row.begin(), row.end());
  }
  // The rows view the mapped memory, so this follows the copying; it must also precede the next
  // read, which copies into the same buffer.
  dev.unmap(rb.buffer);
  state_->counts.readbacks.fetch_add(1);
  return true;
}

std::optional<std::vector<std::uint8_t>> Gpu::read(const ViewRef& view, std::uint32_t width,
                                                   std::uint32_t height) const {
  // This Readback lasts for one call, so each read makes its own target and staging buffer. A
  // caller that reads repeatedly saves that by keeping a Readback for read_format_into.
  Readback readback;
  std::vector<std::uint8_t> out;
  if (!read_format_into(readback, view, width, height, Format::Rgba8Unorm, out)) return std::nullopt;
  return out;
}

void own_on_cpu(device::CpuControl& control) {
  const auto& shaders = own_shaders();
  // Nothing is registered when the shaders do not compile; Gpu::with reports that same stored
  // error.
  if (!shaders) return;
  std::lock_guard held(control.lock);
  // The words come from the same cached compile that Gpu::with builds its pipelines from. The
  // assignment replaces the whole list, so earlier entries are gone.
  control.builtins = {{shaders->copy.module.words, device::Builtin::Copy},
                      {shaders->uyvy.module.words, device::Builtin::Uyvy},
                      {shaders->primaries.module.words, device::Builtin::Primaries},
                      {shaders->crossfade.module.words, device::Builtin::Crossfade}};
}

}  // namespace zelmor_video::gpu
