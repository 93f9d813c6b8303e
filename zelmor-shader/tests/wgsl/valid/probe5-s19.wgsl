// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let q = vec2f(-1.0, 1.0) % vec2f(0.75); let r = -7 % 3; let d = -7 / 2; return vec4f(q, f32(r), f32(d)); }
