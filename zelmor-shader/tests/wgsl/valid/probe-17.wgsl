// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = vec4f(1.0).xyzw.wzyx.x; return vec4f(x); }
