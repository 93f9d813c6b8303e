/*
 * Implements the GPU interfaces in plain memory: textures hold float texels, buffers hold bytes,
 * and an encoder records closures that run in order when the list is submitted. Pipelines are
 * recognised by the words of their fragment shader; a draw runs the matching C++ shading function
 * for each target texel, or logs the pass and draws a copy when nothing matched. Instance, adapter
 * and device share one CpuControl, whose lock guards submitted work and whose settings steer
 * timestamps, mapping and polling. Resources passed in are cast unchecked, so they must come from
 * this backend.
 */
#include "platform/gpu/cpu.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/gpu/scopes.hpp"

namespace ovanti_platform::gpu {

// Size of a texel in buffers and uploads. In a texture's own memory a texel is four floats,
// whatever the format.
std::uint32_t texel_bytes(Format format) {
  switch (format) {
    case Format::Rgba8Unorm:
    case Format::Bgra8Unorm:
      return 4;
    case Format::Rgba16Float:
      return 8;
    case Format::R16Float:
      return 2;
  }
  return 4;
}

namespace {

using Texel = std::array<float, 4>;

struct CpuTexture : Texture {
  // Row by row, in red, green, blue, alpha order even for Bgra8Unorm. Draws and uploads leave only
  // values the format can hold, so a later sample sees the format's loss of precision.
  std::vector<Texel> texels;
  CpuTexture(std::string label, std::uint32_t width, std::uint32_t height, Format format, std::uint32_t usage)
      : Texture(std::move(label), width, height, format, usage),
        texels(std::size_t{width} * height, Texel{0, 0, 0, 0}) {}
};

struct CpuBuffer : Buffer {
  std::vector<std::uint8_t> bytes;
  // The mapped range, which has meaning only while `is_mapped` is set.
  std::uint64_t map_offset = 0;
  std::uint64_t map_size = 0;
  bool is_mapped = false;
  CpuBuffer(std::string label, std::uint64_t size, std::uint32_t usage)
      : Buffer(std::move(label), size, usage), bytes(size, 0) {}
};

struct CpuQuerySet : QuerySet {
  std::vector<std::uint64_t> stamps;
  CpuQuerySet(std::string label, std::uint32_t count) : QuerySet(std::move(label), count), stamps(count, 0) {}
};

struct CpuPipeline : RenderPipeline {
  // Empty when the fragment words matched no known shader; draw then logs the pass.
  std::optional<Builtin> builtin;
  CpuPipeline(PipelineDesc desc, std::optional<Builtin> builtin)
      : RenderPipeline(std::move(desc)), builtin(builtin) {}
};

struct CpuCommands : CommandList {
  // Each closure holds its resources by shared pointer, so they live at least as long as the list.
  std::vector<std::function<void()>> steps;
};

// An unchecked cast: a null pointer or a texture of another backend is undefined behaviour here.
CpuTexture& cpu(const std::shared_ptr<Texture>& texture) {
  return static_cast<CpuTexture&>(*texture);
}
CpuBuffer& cpu(const std::shared_ptr<Buffer>& buffer) {
  return static_cast<CpuBuffer&>(*buffer);
}

// IEEE half precision, round to nearest even; enough for the formats' read-back.
std::uint16_t to_half(float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  std::uint32_t sign = (bits >> 16) & 0x8000U;
  int exponent = static_cast<int>((bits >> 23) & 0xFFU) - 127 + 15;
  std::uint32_t mantissa = bits & 0x7FFFFFU;
  // Infinity keeps an empty mantissa. A NaN gets bit 0x200, since dropping its low bits could
  // otherwise leave zero and turn it into infinity.
  if (((bits >> 23) & 0xFFU) == 0xFFU)
    return static_cast<std::uint16_t>(sign | 0x7C00U | (mantissa ? 0x200U : 0));
  // 65536 is 2^16, gives exponent 31 and becomes infinity.
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00U);
  if (exponent <= 0) {
    // Below 2^-25 a value is less than half the smallest subnormal, 2^-24, so it rounds to a zero
    // that keeps its sign.
    if (exponent < -10) return static_cast<std::uint16_t>(sign);
    // A subnormal has no implied leading one, so the bit is made explicit and shifted into place.
    // For 2^-15 the exponent is 0 and the shift 14: 0x800000 >> 14 is 0x200, or 512 steps of
    // 2^-24.
    mantissa |= 0x800000U;
    auto shift = static_cast<std::uint32_t>(14 - exponent);
    std::uint32_t half = mantissa >> shift;
    std::uint32_t rest = mantissa & ((1U << shift) - 1);
    std::uint32_t midway = 1U << (shift - 1);
    if (rest > midway || (rest == midway && (half & 1U))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  std::uint32_t rest = mantissa & 0x1FFFU;
  // A carry out of the mantissa runs into the exponent, which is the right next value. 65520 gives
  // 0x7BFF with a remainder of exactly 0x1000; 0x7BFF is odd, so it rounds up to 0x7C00, infinity.
  if (rest > 0x1000U || (rest == 0x1000U && (half & 1U))) ++half;
  return static_cast<std::uint16_t>(half);
}

float from_half(std::uint16_t half) {
  std::uint32_t sign = (half & 0x8000U) << 16;
  std::uint32_t exponent = (half >> 10) & 0x1FU;
  std::uint32_t mantissa = half & 0x3FFU;
  if (exponent == 0) {
    // Zero and subnormals: the mantissa counts steps of 2^-24. Negating afterwards preserves
    // negative zero.
    float value = std::ldexp(static_cast<float>(mantissa), -24);
    return sign ? -value : value;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000U | (mantissa << 13));
  // 112 is the difference of the biases, 127 - 15, so 0x3C00 gets exponent 15 + 112 = 127 and is
  // 1.0 again.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// Snaps to the nearest of 256 levels: 0.5 is 127.5 steps, rounds to 128 and comes back as about
// 0.50196.
float unorm8(float c) {
  return std::round(std::clamp(c, 0.0F, 1.0F) * 255.0F) / 255.0F;
}

// What a texel becomes once stored in the format.
Texel stored(Format format, Texel c) {
  switch (format) {
    case Format::Rgba8Unorm:
    case Format::Bgra8Unorm:
      return {unorm8(c[0]), unorm8(c[1]), unorm8(c[2]), unorm8(c[3])};
    case Format::Rgba16Float:
      return {from_half(to_half(c[0])), from_half(to_half(c[1])), from_half(to_half(c[2])),
              from_half(to_half(c[3]))};
    case Format::R16Float:
      return {from_half(to_half(c[0])), 0, 0, 1};
  }
  return c;
}

// Writes texel_bytes(format) bytes, and the caller checks that there is room. Texels are in
// red-first order, so Bgra8Unorm swaps red and blue here and decode swaps them back.
void encode(Format format, const Texel& c, std::uint8_t* out) {
  auto byte = [](float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * 255.0F));
  };
  switch (format) {
    case Format::Rgba8Unorm:
      for (int i = 0; i < 4; ++i) out[i] = byte(c[static_cast<std::size_t>(i)]);
      return;
    case Format::Bgra8Unorm:
      out[0] = byte(c[2]), out[1] = byte(c[1]), out[2] = byte(c[0]), out[3] = byte(c[3]);
      return;
    case Format::Rgba16Float:
      for (std::size_t i = 0; i < 4; ++i) {
        std::uint16_t h = to_half(c[i]);
        std::memcpy(out + 2 * i, &h, 2);
      }
      return;
    case Format::R16Float: {
      std::uint16_t h = to_half(c[0]);
      std::memcpy(out, &h, 2);
      return;
    }
  }
}

Texel decode(Format format, const std::uint8_t* in) {
  switch (format) {
    case Format::Rgba8Unorm:
      return {in[0] / 255.0F, in[1] / 255.0F, in[2] / 255.0F, in[3] / 255.0F};
    case Format::Bgra8Unorm:
      return {in[2] / 255.0F, in[1] / 255.0F, in[0] / 255.0F, in[3] / 255.0F};
    case Format::Rgba16Float: {
      Texel c{};
      for (std::size_t i = 0; i < 4; ++i) {
        std::uint16_t h = 0;
        std::memcpy(&h, in + 2 * i, 2);
        c[i] = from_half(h);
      }
      return c;
    }
    case Format::R16Float: {
      std::uint16_t h = 0;
      std::memcpy(&h, in, 2);
      return {from_half(h), 0, 0, 1};
    }
  }
  return {};
}

// Out-of-range loads answer the nearest texel rather than anything undefined.
Texel load(const CpuTexture& t, long x, long y) {
  // The coordinates are signed so that -1, which sample asks for at the left and top edges, clamps
  // to 0. It relies on a width and height of at least 1, which the device's texture() ensures.
  x = std::clamp(x, 0L, static_cast<long>(t.width) - 1);
  y = std::clamp(y, 0L, static_cast<long>(t.height) - 1);
  return t.texels[static_cast<std::size_t>(y) * t.width + static_cast<std::size_t>(x)];
}

// Linear filtering with clamp to edge, as the one sampler does.
Texel sample(const CpuTexture& t, float u, float v) {
  // Texel centres lie at half positions. With width 4, u = 0.125 gives fx = 0, exactly texel 0,
  // and u = 0.5 gives 1.5, an even mix of texels 1 and 2. So a copy between equal sizes does not
  // blur.
  float fx = u * static_cast<float>(t.width) - 0.5F;
  float fy = v * static_cast<float>(t.height) - 0.5F;
  float x0 = std::floor(fx), y0 = std::floor(fy);
  float ax = fx - x0, ay = fy - y0;
  auto ix = static_cast<long>(x0), iy = static_cast<long>(y0);
  Texel a = load(t, ix, iy), b = load(t, ix + 1, iy), c = load(t, ix, iy + 1), d = load(t, ix + 1, iy + 1);
  Texel out{};
  // Blends the two upper and the two lower neighbours across, then mixes both results down.
  for (std::size_t i = 0; i < 4; ++i) {
    float top = a[i] + (b[i] - a[i]) * ax;
    float bottom = c[i] + (d[i] - c[i]) * ax;
    out[i] = top + (bottom - top) * ay;
  }
  return out;
}

// The sRGB curve, straight near black and a power above. The two thresholds are the same point
// seen from each side: 0.04045 / 12.92 is about 0.0031308.
float srgb_decode(float c) {
  return c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F);
}
float srgb_encode(float c) {
  return c <= 0.0031308F ? 12.92F * c : 1.055F * std::pow(c, 1.0F / 2.4F) - 0.055F;
}

// Reads the buffer as an array of 32-bit floats. An index past the end answers 0, so a short
// parameter block leaves its later values at zero.
float param(const CpuBuffer& params, std::size_t i) {
  float value = 0;
  if ((i + 1) * 4 <= params.bytes.size()) std::memcpy(&value, params.bytes.data() + i * 4, 4);
  return value;
}

// Computes one target texel before format rounding. px and py are the pixel centre in target
// pixels, u and v the same point from 0 to 1. The image and the parameter buffer are dereferenced
// for every kind, so both must be bound even for Copy.
Texel shade(Builtin kind, const BindGroupDesc& b, float px, float py, float u, float v) {
  const auto& image = cpu(b.image->texture);
  const auto& params = cpu(b.params);
  switch (kind) {
    case Builtin::Copy:
      return sample(image, u, v);
    case Builtin::Uyvy: {
      // One texel holds two pixels as U, Y, V, Y, so the picture is twice as wide as the image. In
      // an image 4 wide, pixel 3 of 8 has u = 0.4375 and x = 3.5; half of that is 1.75, so texel 1
      // is read and the fraction 0.75 picks the second luma, t[3].
      float x = u * static_cast<float>(image.width) * 2.0F;
      Texel t =
          load(image, static_cast<long>(x / 2.0F), static_cast<long>(v * static_cast<float>(image.height)));
      float half = x / 2.0F;
      float luma = half - std::floor(half) >= 0.5F ? t[3] : t[1];
      // Expands video range: luma codes 16 to 235 become 0 to 1, and chroma codes 16 to 240,
      // centred on 128, become -0.5 to 0.5.
      float yy = (luma * 255.0F - 16.0F) / 219.0F;
      float cu = (t[0] * 255.0F - 128.0F) / 224.0F;
      float cv = (t[2] * 255.0F - 128.0F) / 224.0F;
      // The matrix comes from the caller: red from V, green from U and from V, blue from U. The
      // green terms are subtracted, so they are passed as positive numbers.
      float rv = param(params, 0), gu = param(params, 1), gv = param(params, 2), bu = param(params, 3);
      return {std::clamp(yy + rv * cv, 0.0F, 1.0F), std::clamp(yy - gu * cu - gv * cv, 0.0F, 1.0F),
              std::clamp(yy + bu * cu, 0.0F, 1.0F), 1.0F};
    }
    case Builtin::Primaries: {
      // Reads the texel at the target's own pixel position, without filtering or scaling, so the
      // image should match the target in size. Beyond its edge the last texel repeats.
      Texel p = load(image, static_cast<long>(px), static_cast<long>(py));
      std::array<float, 3> c{p[0], p[1], p[2]};
      // Parameters 0 to 8 are a 3 by 3 matrix, row by row. Number 9 says that the input is already
      // linear and number 10 that it is in limited range.
      bool linear = param(params, 9) >= 0.5F, limited = param(params, 10) > 0.5F;
      for (auto& x : c) {
        // The range is expanded before the clamp, which then cuts what falls outside: code 10
        // gives about -0.027 and becomes 0. The matrix needs linear light, so decoding comes last.
        if (limited) x = (x * 255.0F - 16.0F) / 219.0F;
        x = std::clamp(x, 0.0F, 1.0F);
        if (!linear) x = srgb_decode(x);
      }
      Texel out{0, 0, 0, p[3]};
      for (std::size_t r = 0; r < 3; ++r) {
        float m =
            param(params, 3 * r) * c[0] + param(params, 3 * r + 1) * c[1] + param(params, 3 * r + 2) * c[2];
        // The result is sRGB-encoded whatever the input was, and alpha passes through unchanged.
        out[r] = srgb_encode(std::clamp(m, 0.0F, 1.0F));
      }
      return out;
    }
    case Builtin::Crossfade: {
      // The header's first image is the pass's first image; the second
      // is the first extra.
      Texel a = sample(image, u, v), c = sample(cpu(b.extras[0]->texture), u, v);
      float t = param(params, 0);
      Texel out{};
      // 0 gives the first image and 1 the second; alpha is mixed like the colours.
      for (std::size_t i = 0; i < 4; ++i) out[i] = a[i] + (c[i] - a[i]) * t;
      return out;
    }
  }
  return {};
}

void report(std::string words) {
  scopes::take(std::move(words));
}

class CpuDevice;

class CpuEncoder final : public Encoder {
 public:
  explicit CpuEncoder(CpuDevice& device) : device_(device) {}
  void pass(const PassDesc& pass) override;
  void copy_to_buffer(const std::shared_ptr<Texture>& texture, std::uint32_t width, std::uint32_t height,
                      const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                      std::uint32_t pitch) override;
  void resolve(const std::shared_ptr<QuerySet>& queries, std::uint32_t first, std::uint32_t count,
               const std::shared_ptr<Buffer>& buffer, std::uint64_t offset) override;
  void copy_buffer(const std::shared_ptr<Buffer>& from, std::uint64_t from_offset,
                   const std::shared_ptr<Buffer>& to, std::uint64_t to_offset, std::uint64_t size) override;
  // Hands the list over and leaves the encoder without one, so nothing may be recorded after it.
  std::unique_ptr<CommandList> finish() override { return std::move(commands_); }

 private:
  // The recorded passes keep a plain pointer to this device, so it must still exist when the list
  // is submitted.
  CpuDevice& device_;
  std::unique_ptr<CpuCommands> commands_ = std::make_unique<CpuCommands>();
};

// Runs submitted work on the calling thread. The lock belongs to the control, so devices made from
// the same control also wait for one another.
class CpuDevice final : public Device {
 public:
  CpuDevice(std::shared_ptr<CpuControl> control, bool timestamps)
      : control_(std::move(control)), timestamps_(timestamps) {}

  bool timestamps() const override { return timestamps_; }
  double timestamp_period() const override { return 1.0; }

  std::shared_ptr<Texture> texture(std::string label, std::uint32_t width, std::uint32_t height,
                                   Format format, std::uint32_t usage) override {
    // A size of zero is raised to one, so that a load finds at least one texel.
    return std::make_shared<CpuTexture>(std::move(label), std::max(width, 1U), std::max(height, 1U), format,
                                        usage);
  }
  std::shared_ptr<Sampler> sampler(std::string label) override {
    return std::make_shared<Sampler>(std::move(label));
  }
  std::shared_ptr<Buffer> buffer(std::string label, std::uint64_t size, std::uint32_t usage) override {
    return std::make_shared<CpuBuffer>(std::move(label), size, usage);
  }
  std::shared_ptr<BindGroupLayout> bind_group_layout(std::string label) override {
    return std::make_shared<BindGroupLayout>(std::move(label));
  }
  std::shared_ptr<PipelineLayout> pipeline_layout(std::string label,
                                                  std::shared_ptr<BindGroupLayout> layout) override {
    return std::make_shared<PipelineLayout>(std::move(label), std::move(layout));
  }
  std::shared_ptr<ShaderModule> shader_module(std::string label,
                                              std::span<const std::uint32_t> spirv) override {
    return std::make_shared<ShaderModule>(std::move(label),
                                          std::vector<std::uint32_t>(spirv.begin(), spirv.end()));
  }
  std::shared_ptr<RenderPipeline> render_pipeline(PipelineDesc desc) override {
    std::optional<Builtin> builtin;
    {
      std::lock_guard held(control_->lock);
      // A refused shader is only reported; the pipeline is still made and returned, so the caller
      // learns of it through the error scope. Words are compared as a whole, and if several
      // builtin entries match, the last one wins.
      for (const auto& [words, why] : control_->refused)
        if (desc.fragment && desc.fragment->words == words) report(why);
      for (const auto& [words, kind] : control_->builtins)
        if (desc.fragment && desc.fragment->words == words) builtin = kind;
    }
    if (!desc.fragment || desc.fragment->words.empty()) report("the fragment module is empty");
    if (!desc.vertex || desc.vertex->words.empty()) report("the vertex module is empty");
    return std::make_shared<CpuPipeline>(std::move(desc), builtin);
  }
  std::shared_ptr<BindGroup> bind_group(BindGroupDesc desc) override {
    return std::make_shared<BindGroup>(std::move(desc));
  }
  std::shared_ptr<QuerySet> query_set(std::string label, std::uint32_t count) override {
    return std::make_shared<CpuQuerySet>(std::move(label), count);
  }
  std::unique_ptr<Encoder> encoder(std::string) override { return std::make_unique<CpuEncoder>(*this); }

  void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                    std::span<const std::uint8_t> bytes) override {
    std::lock_guard held(control_->lock);
    auto& b = cpu(buffer);
    // An offset past the end writes nothing and a write that is too long is cut: 8 bytes at offset
    // 12 of a 16-byte buffer store 4.
    if (offset > b.bytes.size()) return;
    auto n = std::min<std::size_t>(bytes.size(), b.bytes.size() - offset);
    std::memcpy(b.bytes.data() + offset, bytes.data(), n);
  }
  void write_texture(const std::shared_ptr<Texture>& texture, std::span<const std::uint8_t> bytes,
                     std::uint32_t pitch) override {
    std::lock_guard held(control_->lock);
    auto& t = cpu(texture);
    std::uint32_t size = texel_bytes(t.format);
    for (std::uint32_t y = 0; y < t.height; ++y)
      for (std::uint32_t x = 0; x < t.width; ++x) {
        // `pitch` is the distance in bytes between row starts and may exceed the row itself. A 2
        // by 2 Rgba8Unorm image with pitch 256 needs 256 + 8 = 264 bytes. When the source ends
        // early, the remaining texels keep their old values.
        std::size_t at = std::size_t{y} * pitch + std::size_t{x} * size;
        if (at + size > bytes.size()) return;
        t.texels[std::size_t{y} * t.width + x] = decode(t.format, bytes.data() + at);
      }
  }
  // The work is finished when this returns, and the count it answers starts at 1. The lock is held
  // throughout, so the steps, including draw, use the control without taking it. A list of another
  // type is counted but not run.
  std::uint64_t submit(std::unique_ptr<CommandList> commands) override {
    std::lock_guard held(control_->lock);
    if (auto* list = dynamic_cast<CpuCommands*>(commands.get()))
      for (auto& step : list->steps) step();
    return ++submissions_;
  }

  void map_read(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::uint64_t size,
                MapDone done) override {
    MapMode mode = control_->maps.load();
    if (mode == MapMode::Never) {
      std::lock_guard held(control_->lock);
      // Kept so that the callback is neither called nor destroyed while the device lives.
      unanswered_.push_back(std::move(done));
      return;
    }
    bool ok = mode == MapMode::Answer;
    {
      std::lock_guard held(control_->lock);
      auto& b = cpu(buffer);
      // Refuses a second map of a buffer already mapped and a range past its end; the range mapped
      // before stays as it was.
      if (b.is_mapped || offset + size > b.bytes.size()) ok = false;
      if (ok) b.is_mapped = true, b.map_offset = offset, b.map_size = size;
    }
    // Called after the lock is dropped, because the callback may go on to call mapped or unmap,
    // which take it.
    done(ok);
  }
  // The answer is a view into the buffer's own bytes, not a copy, so the buffer must outlive it.
  // It is empty when nothing is mapped.
  std::span<const std::uint8_t> mapped(const std::shared_ptr<Buffer>& buffer) override {
    std::lock_guard held(control_->lock);
    auto& b = cpu(buffer);
    if (!b.is_mapped) return {};
    return std::span<const std::uint8_t>(b.bytes).subspan(b.map_offset, b.map_size);
  }
  void unmap(const std::shared_ptr<Buffer>& buffer) override {
    std::lock_guard held(control_->lock);
    cpu(buffer).is_mapped = false;
  }
  // There is nothing to wait for, since submit has already done the work; both arguments are
  // ignored and only the control can make this fail.
  bool poll(std::optional<std::uint64_t>, std::chrono::nanoseconds) override {
    return !control_->polls_fail.load();
  }

  void push_error_scope() override { scopes::push(); }
  std::optional<std::string> pop_error_scope() override { return scopes::pop(); }

  // Runs under the control's lock, at submit.
  std::uint64_t stamp() {
    // Queued values go first, one a call, so a timed pass uses two: begin, then end. Once the
    // queue is empty the clock's current value is given.
    if (!control_->stamps.empty()) {
      auto value = control_->stamps.front();
      control_->stamps.pop_front();
      return value;
    }
    return control_->clock.load();
  }

  void draw(const PassDesc& pass) {
    auto& target = cpu(pass.target->texture);
    const auto& pipeline = static_cast<const CpuPipeline&>(*pass.pipeline);
    const auto& binds = pass.binds->desc;
    if (pass.stamps) static_cast<CpuQuerySet&>(*pass.stamps->queries).stamps.at(pass.stamps->begin) = stamp();
    // Only passes with an unknown shader are logged, with the resources they were bound to; they
    // then draw as a copy so the target still gets an image.
    if (!pipeline.builtin) {
      LoggedPass entry{pipeline.label, target.width, target.height, target.format, {}, {}, {}};
      entry.views.push_back(binds.image->label);
      // A missing extra is logged as an empty name, which keeps later names at their binding
      // positions.
      for (const auto& extra : binds.extras) entry.views.push_back(extra ? extra->label : std::string());
      entry.globals = cpu(binds.globals).bytes;
      entry.params = cpu(binds.params).bytes;
      control_->log.push_back(std::move(entry));
    }
    Builtin kind = pipeline.builtin.value_or(Builtin::Copy);
    // The target may be one of the pass's own images: read from a copy.
    std::vector<Texel> out(target.texels.size());
    for (std::uint32_t y = 0; y < target.height; ++y)
      for (std::uint32_t x = 0; x < target.width; ++x) {
        // Shades at pixel centres: in a target 4 wide, the first pixel has px = 0.5 and u = 0.125.
        float px = static_cast<float>(x) + 0.5F, py = static_cast<float>(y) + 0.5F;
        Texel c = shade(kind, binds, px, py, px / static_cast<float>(target.width),
                        py / static_cast<float>(target.height));
        out[std::size_t{y} * target.width + x] = stored(target.format, c);
      }
    target.texels = std::move(out);
    if (pass.stamps) static_cast<CpuQuerySet&>(*pass.stamps->queries).stamps.at(pass.stamps->end) = stamp();
  }

 private:
  std::shared_ptr<CpuControl> control_;
  bool timestamps_;
  std::uint64_t submissions_ = 0;
  std::vector<MapDone> unanswered_;
};

void CpuEncoder::pass(const PassDesc& pass) {
  // The description is copied, so the caller's may go before the list runs.
  commands_->steps.push_back([this_device = &device_, pass] { this_device->draw(pass); });
}

void CpuEncoder::copy_to_buffer(const std::shared_ptr<Texture>& texture, std::uint32_t width,
                                std::uint32_t height, const std::shared_ptr<Buffer>& buffer,
                                std::uint64_t offset, std::uint32_t pitch) {
  // Captures by value, which keeps texture and buffer alive. The texels are read at submit, so
  // passes recorded earlier in the list are already in them.
  commands_->steps.push_back([=] {
    auto& t = cpu(texture);
    auto& b = cpu(buffer);
    std::uint32_t size = texel_bytes(t.format);
    // A misaligned pitch, or an area larger than the texture, drops the whole copy without a
    // report.
    if (pitch % COPY_PITCH_ALIGN != 0 || width > t.width || height > t.height) return;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        // With offset 0, pitch 256 and 4-byte texels, x = 2 in row 1 lands at 256 + 8 = 264. The
        // copy stops at the first texel that does not fit, and those before it stay written.
        std::uint64_t at = offset + std::uint64_t{y} * pitch + std::uint64_t{x} * size;
        if (at + size > b.bytes.size()) return;
        encode(t.format, t.texels[std::size_t{y} * t.width + x], b.bytes.data() + at);
      }
  });
}

void CpuEncoder::resolve(const std::shared_ptr<QuerySet>& queries, std::uint32_t first, std::uint32_t count,
                         const std::shared_ptr<Buffer>& buffer, std::uint64_t offset) {
  commands_->steps.push_back([=] {
    auto& q = static_cast<CpuQuerySet&>(*queries);
    auto& b = cpu(buffer);
    // Each stamp takes 8 bytes: first 2 and count 2 put stamp 2 at `offset` and stamp 3 at
    // `offset` + 8. Indices past the end of the set are left out.
    for (std::uint32_t i = 0; i < count && first + i < q.count; ++i) {
      std::uint64_t at = offset + 8ULL * i;
      if (at + 8 > b.bytes.size()) return;
      std::memcpy(b.bytes.data() + at, &q.stamps[first + i], 8);
    }
  });
}

void CpuEncoder::copy_buffer(const std::shared_ptr<Buffer>& from, std::uint64_t from_offset,
                             const std::shared_ptr<Buffer>& to, std::uint64_t to_offset, std::uint64_t size) {
  commands_->steps.push_back([=] {
    auto& a = cpu(from);
    auto& b = cpu(to);
    // All or nothing: unlike write_buffer, a range that does not fit is not cut short. memmove
    // allows overlapping ranges when both are the same buffer.
    if (from_offset + size > a.bytes.size() || to_offset + size > b.bytes.size()) return;
    std::memmove(b.bytes.data() + to_offset, a.bytes.data() + from_offset, size);
  });
}

class CpuAdapter final : public Adapter {
 public:
  CpuAdapter(std::shared_ptr<CpuControl> control, bool timestamps)
      : control_(std::move(control)), timestamps_(timestamps) {}
  AdapterInfo info() const override { return {"cpu", "reference", timestamps_}; }
  std::expected<std::shared_ptr<Device>, std::string> device(std::string, bool timestamps) override {
    counted();
    // Timestamps need both the caller's request and an adapter that offers them.
    return std::make_shared<CpuDevice>(control_, timestamps && timestamps_);
  }

 private:
  std::shared_ptr<CpuControl> control_;
  bool timestamps_;
};

class CpuInstance final : public Instance {
 public:
  CpuInstance(std::shared_ptr<CpuControl> control, CpuOptions options)
      : control_(std::move(control)), options_(std::move(options)) {}
  std::expected<std::shared_ptr<Adapter>, std::string> adapter() override {
    // When set, this holds the error text returned in place of an adapter.
    if (options_.no_adapter) return std::unexpected(*options_.no_adapter);
    return std::make_shared<CpuAdapter>(control_, options_.timestamps);
  }

 private:
  std::shared_ptr<CpuControl> control_;
  CpuOptions options_;
};

}  // namespace

std::shared_ptr<Instance> cpu_instance(std::shared_ptr<CpuControl> control, CpuOptions options) {
  return std::make_shared<CpuInstance>(std::move(control), std::move(options));
}

// Answers the stored value after format rounding, red first for every format. It takes no lock, so
// call it when no submit is running on another thread. An index past the last texel throws.
std::array<float, 4> cpu_texel(const Texture& texture, std::uint32_t x, std::uint32_t y) {
  const auto& t = static_cast<const CpuTexture&>(texture);
  return t.texels.at(std::size_t{y} * t.width + x);
}

}  // namespace ovanti_platform::gpu
