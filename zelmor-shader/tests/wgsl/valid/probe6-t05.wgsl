// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let b = 1 == 1u; return vec4f(1.0); }
