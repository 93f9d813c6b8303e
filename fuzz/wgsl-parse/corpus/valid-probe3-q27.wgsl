// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var x = 0.0; x *= 2; return vec4f(x); }
