// a short case
fn hash(p: vec2u) -> u32 { var h = p.x * 1664525u + p.y * 1013904223u; h ^= h >> 16u; h *= 0x45d9f3bu; return h ^ (h >> 16u); }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let h = hash(vec2u(uv * 1000.0)); return vec4f(f32(h & 255u) / 255.0); }
