// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x: i32 = 2147483647i + 1i; return vec4f(1.0); }
