// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = select(1, 2u, true); return vec4f(1.0); }
