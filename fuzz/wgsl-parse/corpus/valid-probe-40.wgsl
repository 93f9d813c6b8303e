// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let y = vec2u(1u) << vec2u(2u); return vec4f(1.0); }
