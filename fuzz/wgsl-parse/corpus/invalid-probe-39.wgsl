// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = 1u << 3; let y = 1 << 31u; return vec4f(f32(x), f32(y), 0.0, 1.0); }
