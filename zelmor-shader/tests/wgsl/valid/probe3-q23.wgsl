// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let k = 1 / 2.0; return vec4f(k); }
