// a short case
@group(1) @binding(0) var t: texture_2d<f32>;
@group(1) @binding(1) var s: sampler;
@group(1) @binding(2) var<uniform> u: vec4f;
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var c = vec4f(0.0); if uv.x > 0.5 { c = vec4f(1.0); } return c + textureSample(t, s, uv); }
