// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = 1; let y = x << 2; return vec4f(f32(y)); }
