// The standard shaders on a real driver (lavapipe): each compiles, and run
// pass by pass over a test picture with a synthetic spectrum it draws what
// its description promises in outline: something, something else than its
// input at amount 1, and its input unchanged at amount 0. Each picture is
// kept as a PNG beside the test program to look at.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "ovanti-zelmor/setup/shaders/standard.hpp"
#include "video/tests/device_fixture.hpp"
#include "zelmor-shader/size.hpp"

namespace {

namespace device = ovanti_platform::gpu;
namespace gpu = zelmor_video::gpu;
namespace shader = zelmor_shader::shader;
namespace header = zelmor_shader::header;
namespace standard = zelmor::shaders::standard;
using device::Format;
using zelmor_video::test_support::Kind;
using zelmor_video::test_support::OnDevice;
using Texels = std::vector<std::array<float, 4>>;

constexpr std::uint32_t W = 160, H = 90;
constexpr float FPS = 60;

// A frame of music: the spectrum's 256 bins, the same in both rows.
using Spectrum = std::array<float, 256>;

Spectrum silence() {
  return {};
}
Spectrum loud() {
  Spectrum s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.6F * std::exp(-static_cast<float>(i) / 30.0F) + 0.02F;
  return s;
}

// A test picture: a colour gradient with a bright disc (the nearest thing
// while depth is guessed from brightness) and a dark bar.
std::vector<std::uint8_t> scene(std::uint32_t w, std::uint32_t h, bool plate) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const float u = (x + 0.5F) / w, v = (y + 0.5F) / h;
      float r = 0.2F + 0.5F * u, g = 0.25F + 0.4F * v, b = 0.6F - 0.4F * u;
      if (plate) {
        const bool check = ((x / 10) + (y / 10)) % 2 == 0;
        r = check ? 0.9F : 0.1F, g = 0.3F, b = check ? 0.2F : 0.8F;
      } else if (std::hypot((u - 0.4F) * w / h, v - 0.5F) < 0.22F) {
        r = 0.95F, g = 0.9F, b = 0.8F;
      } else if (u > 0.75F && u < 0.82F) {
        r = g = b = 0.05F;
      }
      for (float c : {r, g, b, 1.0F}) out.push_back(static_cast<std::uint8_t>(std::lround(c * 255)));
    }
  return out;
}

void put_png(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba, std::uint32_t w,
             std::uint32_t h) {
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + std::ptrdiff_t{y} * w * 4,
               rgba.begin() + std::ptrdiff_t{y + 1} * w * 4);
  }
  uLongf packed_size = compressBound(raw.size());
  std::vector<std::uint8_t> packed(packed_size);
  ASSERT_EQ(compress(packed.data(), &packed_size, raw.data(), raw.size()), Z_OK);
  packed.resize(packed_size);
  std::ofstream out(path, std::ios::binary);
  const auto be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.put(static_cast<char>((v >> s) & 0xFF));
  };
  const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    be32(static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.write(reinterpret_cast<const char*>(typed.data()), static_cast<std::streamsize>(typed.size()));
    be32(static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  out.write("\x89PNG\r\n\x1a\n", 8);
  std::vector<std::uint8_t> ihdr;
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>((v >> s) & 0xFF));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  chunk("IEND", {});
}

// One shader file run as the engine runs a program: every pass in order into
// its own target, persistent targets kept from frame to frame (written into
// a second texture and swapped, so that a pass reads last frame's picture of
// its own target).
class Program {
 public:
  Program(const gpu::Gpu& gpu, shader::Compiled compiled, std::vector<gpu::PipelineRef> pipelines,
          gpu::Target input, gpu::Target plate)
      : gpu_(gpu),
        shader_(std::move(compiled)),
        input_(std::move(input)),
        plate_(std::move(plate)),
        pipelines_(std::move(pipelines)) {
    spectrum_ = gpu_.target(256, 2, Format::Rgba8Unorm, false);
    for (const auto& p : shader_.header.params) values_[p.name] = p.default_;
  }

  void set(const std::string& name, float value) { values_[name] = value; }
  // A depth map the engine hands over, and DEPTH_READY with it.
  void set_depth(gpu::Target map) { depth_ = std::move(map); }

  // One frame at `time`; the final picture, or the named target's texels.
  Texels frame(float time, const Spectrum& music, const std::string& read = {}) {
    std::vector<std::uint8_t> bins;
    for (int row = 0; row < 2; ++row)
      for (float m : music) {
        auto level = static_cast<std::uint8_t>(std::lround(std::clamp(m, 0.0F, 1.0F) * 255));
        bins.insert(bins.end(), {level, level, level, 255});
      }
    gpu_->device->write_texture(spectrum_.texture, bins, 256 * 4);
    std::vector<float> params;
    for (const auto& p : shader_.header.params) params.push_back(values_[p.name]);
    std::vector<std::uint8_t> param_bytes(shader::params_bytes(params.size()), 0);
    std::memcpy(param_bytes.data(), params.data(), params.size() * 4);
    auto param_buffer = buffer(param_bytes);

    Texels out;
    const auto& passes = shader_.header.passes;
    for (std::size_t i = 0; i < passes.size() && i < pipelines_.size(); ++i) {
      const header::Pass& pass = passes[i];
      const std::uint32_t w = side(pass.width, W, params), h = side(pass.height, H, params);
      gpu::Target into;
      if (pass.target) {
        Kept& kept = target(*pass.target, w, h, pass.float_);
        into = kept.back;
      } else {
        into = gpu_.target(W, H, Format::Rgba8Unorm, true);
      }
      shader::Globals g{.time = time,
                        .beat = time * 2,
                        .phase = std::fmod(time * 2, 1.0F),
                        .tempo = 120,
                        .quantum = 4,
                        .frame = time * FPS,
                        .resolution = {static_cast<float>(w), static_cast<float>(h)},
                        .input_size = {static_cast<float>(W), static_cast<float>(H)},
                        .pass_index = static_cast<float>(i),
                        .depth_ready = depth_ ? 1.0F : 0.0F};
      auto bytes = g.bytes();
      auto globals = buffer({bytes.begin(), bytes.end()});
      std::vector<gpu::ViewRef> extras;
      for (const auto& t : shader_.header.textures()) {
        using K = header::TextureRef::Kind;
        if (t.kind == K::Buffer && kept_.contains(t.name))
          extras.push_back(kept_[t.name].front.view);
        else if (t.kind == K::Audio)
          extras.push_back(spectrum_.view);
        else if (t.kind == K::Image && t.name == "plate")
          extras.push_back(plate_.view);
        else if (t.kind == K::Depth && depth_)
          extras.push_back(depth_->view);
        else
          extras.push_back(nullptr);
      }
      auto encoder = gpu_->device->encoder("");
      gpu_.pass_timed(*encoder, pipelines_[i],
                      gpu_.bind_with(input_.view, extras, extras.size(), globals, param_buffer), into.view);
      gpu_->device->submit(encoder->finish());
      if (pass.target) {
        Kept& kept = kept_[*pass.target];
        std::swap(kept.front, kept.back);
        if (*pass.target == read) out = zelmor_video::test_support::read_texels(gpu_, kept.front);
      } else if (read.empty()) {
        out = zelmor_video::test_support::read_texels(gpu_, into);
      }
    }
    return out;
  }

 private:
  struct Kept {
    gpu::Target front, back;
  };

  gpu::BufferRef buffer(std::vector<std::uint8_t> bytes) {
    bytes.resize((std::max<std::size_t>(bytes.size(), 16) + 15) / 16 * 16, 0);
    auto b = gpu_->device->buffer("standard test", bytes.size(), device::UNIFORM | device::COPY_DST);
    gpu_->device->write_buffer(b, 0, bytes);
    return b;
  }

  std::uint32_t side(const std::optional<std::string>& expression, std::uint32_t full,
                     const std::vector<float>& params) const {
    if (!expression) return full;
    auto names = shader_.header.param_names();
    auto e = zelmor_shader::size::Expr::parse(*expression, names);
    return e ? zelmor_shader::size::side(full, e->eval(W, H, params)) : full;
  }

  // A pass's two textures, made cleared on first use.
  Kept& target(const std::string& name, std::uint32_t w, std::uint32_t h, bool float_) {
    auto found = kept_.find(name);
    if (found != kept_.end()) return found->second;
    const Format format = float_ ? Format::Rgba16Float : Format::Rgba8Unorm;
    Kept kept{gpu_.target(w, h, format, true), gpu_.target(w, h, format, true)};
    std::vector<std::uint8_t> zeros(std::size_t{w} * h * device::texel_bytes(format), 0);
    for (auto* t : {&kept.front, &kept.back})
      gpu_->device->write_texture(t->texture, zeros, w * device::texel_bytes(format));
    return kept_.emplace(name, std::move(kept)).first->second;
  }

  gpu::Gpu gpu_;
  shader::Compiled shader_;
  gpu::Target input_, plate_;
  std::vector<gpu::PipelineRef> pipelines_;
  gpu::Target spectrum_;
  std::optional<gpu::Target> depth_;
  std::map<std::string, float> values_;
  std::map<std::string, Kept> kept_;
};

std::vector<std::uint8_t> bytes_of(const Texels& texels) {
  std::vector<std::uint8_t> out;
  for (const auto& t : texels)
    for (float c : t) out.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0F, 1.0F) * 255)));
  return out;
}

class StandardOnLavapipe : public OnDevice {
 public:
  gpu::Target input() const { return picture(W, H, scene(W, H, false)); }
  gpu::Target plate() const { return picture(W, H, scene(W, H, true)); }

  // The file compiled, with its pipelines, or the failure said.
  std::optional<Program> program(const standard::File& file) const {
    auto made = shader::compile(file.bytes, shader::Lang::of(std::string(file.name)) == shader::Lang::Glsl);
    if (!made) {
      ADD_FAILURE() << file.name << ": " << made.error().shown();
      return std::nullopt;
    }
    auto pipelines = gpu::program_pipelines(gpu, *made, std::string(file.name));
    if (!pipelines) {
      ADD_FAILURE() << file.name << ": " << pipelines.error().shown();
      return std::nullopt;
    }
    return Program(gpu, std::move(*made), std::move(*pipelines), input(), plate());
  }

  // Silent frames, a kick, and a few loud frames after it, so that the
  // music drives the last picture.
  static Texels played(Program& program) {
    float time = 3.2F;
    for (int i = 0; i < 8; ++i, time += 1 / FPS) program.frame(time, silence());
    Texels last;
    for (int i = 0; i < 4; ++i, time += 1 / FPS) last = program.frame(time, loud());
    return last;
  }
};
INSTANTIATE_TEST_SUITE_P(, StandardOnLavapipe, ::testing::Values(Kind::Vulkan),
                         zelmor_video::test_support::kind_name);

TEST_P(StandardOnLavapipe, EveryStandardShaderDrawsItsLookOverItsInputAndNothingAtAmountZero) {
  const std::filesystem::path pictures = ZELMOR_STANDARD_PICTURES;
  std::filesystem::create_directories(pictures);
  const Texels source = texels(input());
  put_png(pictures / "input.png", bytes_of(source), W, H);
  for (const standard::File& file : standard::FILES) {
    auto full = program(file);
    if (!full) continue;
    Program none = *full;
    const Texels shown = played(*full);
    ASSERT_EQ(shown.size(), source.size()) << file.name;
    put_png(pictures / (std::string(file.name) + ".png"), bytes_of(shown), W, H);
    double light = 0, apart = 0;
    for (std::size_t i = 0; i < shown.size(); ++i)
      for (int c = 0; c < 3; ++c) {
        light += shown[i][c];
        apart += std::abs(shown[i][c] - source[i][c]);
      }
    light /= 3.0 * shown.size();
    apart /= 3.0 * shown.size();
    EXPECT_GT(light, 0.03) << file.name << " is black";
    EXPECT_GT(apart, 0.02) << file.name << " leaves its input as it was";

    none.set("amount", 0);
    const Texels unchanged = played(none);
    EXPECT_EQ(bytes_of(unchanged), bytes_of(source)) << file.name << " at amount 0";
  }
}

TEST_P(StandardOnLavapipe, ADepthLookReadsTheModelsMapOnceItIsReady) {
  // Near on the left half, far on the right, whatever the picture's
  // brightness: heat is nearness alone.
  const auto* thermal = std::find_if(standard::FILES.begin(), standard::FILES.end(),
                                     [](const standard::File& f) { return f.name == "thermal.fs"; });
  ASSERT_NE(thermal, standard::FILES.end());
  auto program = this->program(*thermal);
  ASSERT_TRUE(program);
  program->set("nearness", 1);
  program->set("react", 0);
  std::vector<std::uint16_t> halves;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) halves.push_back(x < W / 2 ? 0x3C00 : 0);  // 1.0 or 0.0
  auto map = gpu.target(W, H, Format::R16Float, false);
  gpu->device->write_texture(
      map.texture, {reinterpret_cast<const std::uint8_t*>(halves.data()), halves.size() * 2}, W * 2);
  program->set_depth(map);
  const Texels shown = program->frame(1.0F, silence());
  ASSERT_EQ(shown.size(), std::size_t{W} * H);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return shown[std::size_t{y} * W + x]; };
  // The dark corner is on the near side and the bright disc's edge near the
  // middle stays far: the brightness guess would say otherwise.
  EXPECT_GT(at(5, 5)[0], 0.9F);
  EXPECT_LT(at(150, 45)[0], 0.1F);
}

TEST_P(StandardOnLavapipe, TheMusicBlockHitsOnEachClickAndDecaysOverItsTime) {
  auto program = this->program(standard::FILES[0]);
  ASSERT_TRUE(program);
  // A click every half second: one loud frame, then silence.
  float time = 7.5F;
  std::vector<float> hits;
  std::vector<float> phases;
  for (int frame = 0; frame < 75; ++frame, time += 1 / FPS) {
    const bool click = frame == 15 || frame == 45;
    const Texels sig = program->frame(time, click ? loud() : silence(), "sig");
    ASSERT_EQ(sig.size(), 2U);
    EXPECT_EQ(sig[1][3], 1.0F) << "frame " << frame;
    hits.push_back(sig[1][0]);
    phases.push_back(sig[1][1]);
    // The bass moves a step of its smoothing towards the click's.
    if (click) {
      EXPECT_NEAR(sig[0][0], 0.99F * (1 - std::exp(-1 / FPS / 0.06F)), 0.02) << "bass on the click";
    }
  }
  for (int frame = 0; frame < 15; ++frame) EXPECT_EQ(hits[frame], 0.0F) << "frame " << frame;
  for (int click : {15, 45}) {
    EXPECT_FLOAT_EQ(hits[click], 1.0F) << "the click at frame " << click;
    for (int after = 1; after < 30; ++after) {
      const float want = std::exp(-after / FPS / 0.18F);
      EXPECT_NEAR(hits[click + after], want, 0.02) << after << " frames after the click at " << click;
    }
  }
  // Only the fraction of the time is kept.
  EXPECT_NEAR(phases[0], 0.5F, 1e-3);
}

}  // namespace
