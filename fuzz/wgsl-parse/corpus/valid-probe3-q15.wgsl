// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let e = 1e-50; return vec4f(f32(e)); }
