// refused on line 5
@group(1) @binding(0) var t: texture_2d<f32>;
@group(1) @binding(1) var s: sampler;
@group(1) @binding(2) var<uniform> u: vec4f;
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var c = 0.0; for (var i = 0.0; i < uv.x; i += 0.1) { c += textureSample(t, s, uv).r; } return vec4f(c); }
