// a short case
const PI = 3.14159265358979;
const TAU = PI * 2.0;
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let a = atan2(uv.y - 0.5, uv.x - 0.5) / TAU + 0.5; return vec4f(a, fract(a * 10.0), 0.0, 1.0); }
