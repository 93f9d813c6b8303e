// The GPU as the video engine sees it: an adapter with its name and whether
// it can write timestamps, a device that makes zero-initialised 2-D textures,
// the one sampler, buffers, the one bind-group layout of bindings 0–11 and
// render pipelines from SPIR-V; an encoder that records full-screen passes,
// copies and timestamp resolves; a queue that writes and submits; read
// mapping with a poll that waits at most a given time; and a validation error
// scope that gives the device's words.
//
// Two devices stand behind this interface: the CPU reference device
// (`cpu.hpp`), on which every engine test runs, and Vulkan (`vulkan.hpp`). A device and its
// objects may be used from several threads at once.
//
// An adapter with its name, back end and whether it writes timestamps; a
// device that makes zero-initialised 2-D textures (`Rgba8Unorm`, `Bgra8Unorm`,
// `Rgba16Float`, `R16Float`), the one sampler, uniform and read-back buffers,
// the one bind-group layout of bindings 0–11 and render pipelines from SPIR-V,
// an entry point and a target format; an encoder with the full-screen pass
// (cleared to (0, 0, 0, 1), three vertices), texture-to-buffer copies at a
// 256-byte pitch, timestamp resolves and buffer copies; queue writes and
// submits; read maps with a poll that waits at most a given time; a validation
// error scope that gives words; the count of devices the process's adapters
// made (`devices_made`, for tests). The CPU reference device (`cpu`), on which
// every engine test runs, keeps textures in memory, runs the engine's own
// pipelines (recognised by the SPIR-V their registrar hands it) as reference
// code of their formulas, logs every other pipeline's pass (`LoggedPass`:
// pipeline, target size and format, bound views, globals and parameter bytes)
// and draws its first image; timestamps read a clock tests step or a queue of
// stamps, and maps answer at once, fail or never answer as `CpuControl` says.
// Vulkan (`vulkan`; its handles in `vulkan_objects.hpp`, the writing of an
// encoder's commands in `vulkan_record.hpp`, `layout_misfit` in
// `vulkan_layout.cpp`): the first adapter ("{name} (Vulkan)"), one graphics
// queue whose submissions every thread takes in turn under one lock (an
// encoder only records; commands are written into a Vulkan command buffer at
// submit), every texture in the general layout with a full memory barrier
// before each command, so that a picture rendered, copied or written is whole
// before anything reads it in that submission or a later one; buffer writes
// carried in the command buffer (queue order, never under a pass in flight),
// texture writes through staging buffers that are kept for later writes once
// their submission is done (four at most, the smallest let go; a write takes
// the smallest that fits); new textures and buffers zero; the bind-group
// layout as one descriptor set layout and bind groups as descriptor sets;
// pipelines from SPIR-V with a flipped viewport (clip y up, uv (0, 0) at the
// top left); timestamps where the queue writes them; one timeline semaphore
// that submission n sets to n, on which polls wait within their limit and maps
// are answered. Refusals: the validation layer's words where it is installed
// and asked for, else the create calls' results and `layout_misfit`, a check
// of a fragment module's resources against the layout, so a driver never sees
// a module that reaches outside it. A lost device fails submits, polls and
// maps at once and says why (`lost`).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ovanti_platform::gpu {

enum class Format : std::uint8_t { Rgba8Unorm, Bgra8Unorm, Rgba16Float, R16Float };

// Bytes per texel of a format.
std::uint32_t texel_bytes(Format format);

// Texture and buffer uses, as bits.
enum Usage : std::uint32_t {
  TEXTURE_BINDING = 1,
  RENDER_ATTACHMENT = 2,
  COPY_SRC = 4,
  COPY_DST = 8,
  UNIFORM = 16,
  MAP_READ = 32,
  QUERY_RESOLVE = 64,
};

// Rows of a texture-to-buffer copy start at multiples of this many bytes.
inline constexpr std::uint32_t COPY_PITCH_ALIGN = 256;

// Every object carries its label; a device knows its own subclasses.
struct Object {
  std::string label;
  explicit Object(std::string label) : label(std::move(label)) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
};

struct Texture : Object {
  std::uint32_t width;
  std::uint32_t height;
  Format format;
  std::uint32_t usage;
  Texture(std::string label, std::uint32_t width, std::uint32_t height, Format format, std::uint32_t usage)
      : Object(std::move(label)), width(width), height(height), format(format), usage(usage) {}
};

// A texture's default view; holding the view keeps its texture alive.
struct View : Object {
  std::shared_ptr<Texture> texture;
  explicit View(std::shared_ptr<Texture> texture) : Object(texture->label), texture(std::move(texture)) {}
};

struct Buffer : Object {
  std::uint64_t size;
  std::uint32_t usage;
  Buffer(std::string label, std::uint64_t size, std::uint32_t usage)
      : Object(std::move(label)), size(size), usage(usage) {}
};

// Clamp to edge, linear magnification and minification, nearest between
// mipmap levels: the one sampler of every pass.
struct Sampler : Object {
  using Object::Object;
};
// Bindings 0 and 3 uniform buffers, 1 and 4–11 filterable float 2-D
// textures, 2 a filtering sampler; all for the fragment stage.
struct BindGroupLayout : Object {
  using Object::Object;
};
struct PipelineLayout : Object {
  std::shared_ptr<BindGroupLayout> layout;
  PipelineLayout(std::string label, std::shared_ptr<BindGroupLayout> layout)
      : Object(std::move(label)), layout(std::move(layout)) {}
};
struct ShaderModule : Object {
  std::vector<std::uint32_t> words;
  ShaderModule(std::string label, std::vector<std::uint32_t> words)
      : Object(std::move(label)), words(std::move(words)) {}
};
struct QuerySet : Object {
  std::uint32_t count;
  QuerySet(std::string label, std::uint32_t count) : Object(std::move(label)), count(count) {}
};

struct PipelineDesc {
  std::string label;
  std::shared_ptr<PipelineLayout> layout;
  std::shared_ptr<ShaderModule> vertex;    // entry "main", no vertex buffers
  std::shared_ptr<ShaderModule> fragment;  // at `entry`
  std::string entry;
  Format format;  // one colour target, no blending, all channels written
};

struct RenderPipeline : Object {
  PipelineDesc desc;
  explicit RenderPipeline(PipelineDesc desc) : Object(desc.label), desc(std::move(desc)) {}
};

// Everything a pass binds: 0 globals, 1 the first image, 2 the sampler, 3
// the parameters, 4 + i the extra images. Every entry is given.
struct BindGroupDesc {
  std::shared_ptr<BindGroupLayout> layout;
  std::shared_ptr<Buffer> globals;
  std::shared_ptr<View> image;
  std::shared_ptr<Sampler> sampler;
  std::shared_ptr<Buffer> params;
  std::array<std::shared_ptr<View>, 8> extras;
};

struct BindGroup : Object {
  BindGroupDesc desc;
  explicit BindGroup(BindGroupDesc desc) : Object("zelmor-video pass"), desc(std::move(desc)) {}
};

// The queries a pass writes its start and end stamps to.
struct TimestampWrites {
  std::shared_ptr<QuerySet> queries;
  std::uint32_t begin;
  std::uint32_t end;
};

// One full-screen pass: the target cleared to (0, 0, 0, 1), then vertices
// 0–2 of instance 0 drawn with the pipeline and the bind group at index 0.
struct PassDesc {
  std::shared_ptr<View> target;
  std::shared_ptr<RenderPipeline> pipeline;
  std::shared_ptr<BindGroup> binds;
  std::optional<TimestampWrites> stamps;
};

// Recorded work, submitted once.
struct CommandList {
  virtual ~CommandList() = default;
};

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual void pass(const PassDesc& pass) = 0;
  // Mip level 0 of `texture` from the origin, width × height texels, into
  // `buffer` at `offset` with `pitch` bytes a row (a multiple of
  // COPY_PITCH_ALIGN).
  virtual void copy_to_buffer(const std::shared_ptr<Texture>& texture, std::uint32_t width,
                              std::uint32_t height, const std::shared_ptr<Buffer>& buffer,
                              std::uint64_t offset, std::uint32_t pitch) = 0;
  // Queries first … first + count − 1 as 64-bit stamps into `buffer` at `offset`.
  virtual void resolve(const std::shared_ptr<QuerySet>& queries, std::uint32_t first, std::uint32_t count,
                       const std::shared_ptr<Buffer>& buffer, std::uint64_t offset) = 0;
  virtual void copy_buffer(const std::shared_ptr<Buffer>& from, std::uint64_t from_offset,
                           const std::shared_ptr<Buffer>& to, std::uint64_t to_offset,
                           std::uint64_t size) = 0;
  virtual std::unique_ptr<CommandList> finish() = 0;
};

// A map's answer: true when the range can be read.
using MapDone = std::function<void(bool)>;

class Device {
 public:
  virtual ~Device() = default;

  virtual bool timestamps() const = 0;
  // Nanoseconds per timestamp tick.
  virtual double timestamp_period() const = 0;

  virtual std::shared_ptr<Texture> texture(std::string label, std::uint32_t width, std::uint32_t height,
                                           Format format, std::uint32_t usage) = 0;
  std::shared_ptr<View> view(const std::shared_ptr<Texture>& texture) {
    return std::make_shared<View>(texture);
  }
  virtual std::shared_ptr<Sampler> sampler(std::string label) = 0;
  virtual std::shared_ptr<Buffer> buffer(std::string label, std::uint64_t size, std::uint32_t usage) = 0;
  virtual std::shared_ptr<BindGroupLayout> bind_group_layout(std::string label) = 0;
  virtual std::shared_ptr<PipelineLayout> pipeline_layout(std::string label,
                                                          std::shared_ptr<BindGroupLayout> layout) = 0;
  virtual std::shared_ptr<ShaderModule> shader_module(std::string label,
                                                      std::span<const std::uint32_t> spirv) = 0;
  // A refusal is reported in the error scope open on the calling thread;
  // the pipeline answered then must not be used.
  virtual std::shared_ptr<RenderPipeline> render_pipeline(PipelineDesc desc) = 0;
  virtual std::shared_ptr<BindGroup> bind_group(BindGroupDesc desc) = 0;
  virtual std::shared_ptr<QuerySet> query_set(std::string label, std::uint32_t count) = 0;

  virtual std::unique_ptr<Encoder> encoder(std::string label) = 0;
  virtual void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                            std::span<const std::uint8_t> bytes) = 0;
  // Rows of `pitch` bytes, top to bottom, over the whole texture.
  virtual void write_texture(const std::shared_ptr<Texture>& texture, std::span<const std::uint8_t> bytes,
                             std::uint32_t pitch) = 0;
  // The submission's number, which `poll` can wait for.
  virtual std::uint64_t submit(std::unique_ptr<CommandList> commands) = 0;

  // Asks for `size` bytes at `offset` to be mapped for reading; `done` runs
  // once, on whatever thread finishes it (possibly within this call).
  virtual void map_read(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::uint64_t size,
                        MapDone done) = 0;
  // The mapped bytes, valid until `unmap`.
  virtual std::span<const std::uint8_t> mapped(const std::shared_ptr<Buffer>& buffer) = 0;
  virtual void unmap(const std::shared_ptr<Buffer>& buffer) = 0;
  // Waits at most `limit` for the submission (every one when absent) to
  // finish, running map answers that are due; true when it finished.
  virtual bool poll(std::optional<std::uint64_t> submission, std::chrono::nanoseconds limit) = 0;

  // The texture's own handle in the system's GPU interface, or null when
  // the device has none (the CPU device).
  virtual const void* native(const Texture&) const { return nullptr; }

  // Why the device can do no more work, once it is lost.
  virtual std::optional<std::string> lost() const { return std::nullopt; }

  // Validation errors of this thread's calls between the two are collected;
  // `pop_error_scope` gives the first one's words.
  virtual void push_error_scope() = 0;
  virtual std::optional<std::string> pop_error_scope() = 0;
};

struct AdapterInfo {
  std::string name;
  std::string backend;
  bool timestamps = false;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual AdapterInfo info() const = 0;
  // A device labelled `label`, with timestamp writes when asked and offered.
  virtual std::expected<std::shared_ptr<Device>, std::string> device(std::string label, bool timestamps) = 0;
};

// How many devices the adapters of this process have made; each counts
// itself as it is made (`counted`).
std::uint64_t devices_made();
void counted();

// Where adapters come from: the system's GPUs, or the CPU device.
class Instance {
 public:
  virtual ~Instance() = default;
  // The adapter to use, or the reason there is none.
  virtual std::expected<std::shared_ptr<Adapter>, std::string> adapter() = 0;
};

}  // namespace ovanti_platform::gpu
