// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = select(0, 1, uv.x > 0.5) + select(0u, 2u, true); return vec4f(f32(x)); }
