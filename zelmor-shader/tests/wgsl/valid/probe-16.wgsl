// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = i32(3.7); let y = u32(-1.0); return vec4f(f32(x + i32(y))); }
