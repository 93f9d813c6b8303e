#include "zelmor-shader/own.hpp"

namespace zelmor_shader::own {

const std::string_view VERTEX = R"(struct V { @builtin(position) pos: vec4f, @location(0) uv: vec2f }

@vertex fn main(@builtin(vertex_index) i: u32) -> V {
  let uv = vec2f(f32((i << 1u) & 2u), f32(i & 2u));
  return V(vec4f(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0), uv);
}
)";

const std::string_view COPY = R"(@fragment fn main(in: Frag) -> @location(0) vec4f {
  return zelmor_pixel(in.uv);
}
)";

const std::string_view UYVY =
    R"(/*{"INPUTS": [{"NAME": "rv"}, {"NAME": "gu"}, {"NAME": "gv"}, {"NAME": "bu"}]}*/
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let size = vec2f(textureDimensions(inputImage));
  let x = in.uv.x * size.x * 2.0;
  let texel = textureLoad(inputImage, vec2i(i32(x / 2.0), i32(in.uv.y * size.y)), 0);
  let luma = select(texel.y, texel.w, fract(x / 2.0) >= 0.5);
  let yy = (luma * 255.0 - 16.0) / 219.0;
  let u = (texel.x * 255.0 - 128.0) / 224.0;
  let v = (texel.z * 255.0 - 128.0) / 224.0;
  let rgb = vec3f(yy + params.rv * v, yy - params.gu * u - params.gv * v, yy + params.bu * u);
  return vec4f(clamp(rgb, vec3f(0.0), vec3f(1.0)), 1.0);
}
)";

const std::string_view PRIMARIES = R"(/*{"INPUTS": [{"NAME": "m00"}, {"NAME": "m01"}, {"NAME": "m02"},
  {"NAME": "m10"}, {"NAME": "m11"}, {"NAME": "m12"}, {"NAME": "m20"}, {"NAME": "m21"}, {"NAME": "m22"},
  {"NAME": "linear"}, {"NAME": "limited"}]}*/
fn zelmor_decode(c: vec3f) -> vec3f {
  return select(pow((c + 0.055) / 1.055, vec3f(2.4)), c / 12.92, c <= vec3f(0.04045));
}

fn zelmor_encode(c: vec3f) -> vec3f {
  return select(1.055 * pow(c, vec3f(1.0 / 2.4)) - 0.055, 12.92 * c, c <= vec3f(0.0031308));
}

@fragment fn main(in: Frag) -> @location(0) vec4f {
  let px = textureLoad(inputImage, vec2i(in.pos.xy), 0);
  var c = px.rgb;
  if params.limited > 0.5 {
    c = (c * 255.0 - 16.0) / 219.0;
  }
  c = clamp(c, vec3f(0.0), vec3f(1.0));
  if params.linear < 0.5 {
    c = zelmor_decode(c);
  }
  // Rows (m00, m01, m02), …; WGSL matrices are built column by column.
  let m = mat3x3f(params.m00, params.m10, params.m20, params.m01, params.m11, params.m21,
                  params.m02, params.m12, params.m22);
  c = clamp(m * c, vec3f(0.0), vec3f(1.0));
  return vec4f(zelmor_encode(c), px.a);
}
)";

const std::string_view CROSSFADE =
    R"(/*{"INPUTS": [{"NAME": "a", "TYPE": "image"}, {"NAME": "b", "TYPE": "image"}, {"NAME": "t"}]}*/
@fragment fn main(in: Frag) -> @location(0) vec4f {
  return mix(textureSample(a, zelmor_sampler, in.uv), textureSample(b, zelmor_sampler, in.uv), params.t);
}
)";

std::expected<translate::Module, shader::ShaderError> vertex() {
  auto module = translate::wgsl(translate::Stage::Vertex).parse(VERTEX);
  if (!module) return std::unexpected(shader::ShaderError{module.error().message, module.error().line});
  if (module->words.empty())
    return std::unexpected(shader::ShaderError{"no vertex entry point", std::nullopt});
  if (auto valid = translate::validate(*module); !valid)
    return std::unexpected(shader::ShaderError{valid.error().message, valid.error().line});
  return std::move(*module);
}

}  // namespace zelmor_shader::own
