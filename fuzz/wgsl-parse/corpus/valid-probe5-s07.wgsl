// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let a = vec4f(uv, uv).wzyx; var b = a; b.w = 1.0; b = b.xxxx * b.yyyy; return b; }
