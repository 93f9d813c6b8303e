// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let b = vec2<bool>(uv.x > 0.5, uv.y > 0.5); let n = !b; let s = select(vec2f(0.0), vec2f(1.0), n); return vec4f(s, f32(b.x & b.y), f32(b.x | b.y)); }
