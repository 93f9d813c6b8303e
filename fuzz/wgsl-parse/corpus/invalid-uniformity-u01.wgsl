// refused on line 5
@group(1) @binding(0) var t: texture_2d<f32>;
@group(1) @binding(1) var s: sampler;
@group(1) @binding(2) var<uniform> u: vec4f;
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { if uv.x > 0.5 { return textureSample(t, s, uv); } return vec4f(0.0); }
