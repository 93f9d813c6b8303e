// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let b = 1.0 == 1; return vec4f(f32(b)); }
