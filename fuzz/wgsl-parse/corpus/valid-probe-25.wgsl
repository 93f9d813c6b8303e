// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let b = !true && (false || true); let c = true & false; return vec4f(f32(b) + f32(c)); }
