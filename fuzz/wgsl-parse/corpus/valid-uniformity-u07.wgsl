// a short case
@group(1) @binding(0) var t: texture_2d<f32>;
@group(1) @binding(1) var s: sampler;
@group(1) @binding(2) var<uniform> u: vec4f;
fn sample_it(c: vec2f) -> vec4f { return textureSample(t, s, c); }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { return sample_it(uv); }
