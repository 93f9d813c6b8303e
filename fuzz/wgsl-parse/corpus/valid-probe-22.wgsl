// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = 1 + 2 * 3 - 4 / 2 % 3; return vec4f(f32(x)); }
