// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var x = 1; { var x = 2.0; x += 1.0; } return vec4f(f32(x)); }
