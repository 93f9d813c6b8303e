// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x: u32 = 3000000000; let y = 3000000000; return vec4f(f32(x)); }
