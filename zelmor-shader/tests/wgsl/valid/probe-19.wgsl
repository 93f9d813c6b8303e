// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var a: array<vec2f, 2>; a[1].y = 3.0; return vec4f(a[1], 0.0, 1.0); }
