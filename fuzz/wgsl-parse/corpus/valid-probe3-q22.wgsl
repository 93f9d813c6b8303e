// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = 2 * 3.0; let y: u32 = 2 * 3; return vec4f(x, f32(y), 0.0, 1.0); }
