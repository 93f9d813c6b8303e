// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = atan2(1, 2); return vec4f(x); }
