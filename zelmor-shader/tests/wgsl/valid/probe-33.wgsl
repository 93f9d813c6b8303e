// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = abs(-3); let y = max(1, 2.5); return vec4f(f32(x) + y); }
