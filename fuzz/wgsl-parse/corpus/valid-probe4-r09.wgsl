// a short case
@group(1) @binding(0) var t: texture_2d<f32>;
@fragment fn main() -> @location(0) vec4f { return textureLoad(t, vec2i(0), 0); }
