// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let b = bool(2) && bool(0.5); return vec4f(f32(b)); }
