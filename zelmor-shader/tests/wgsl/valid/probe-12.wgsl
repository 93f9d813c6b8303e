// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var s = 0; for (var i = 0; i < 4; i++) { s += i; } return vec4f(f32(s)); }
