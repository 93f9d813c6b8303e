// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { return vec4f(textureSample(t, s, uv)); }
@group(1) @binding(0) var t: texture_2d<f32>;
@group(1) @binding(1) var s: sampler;
