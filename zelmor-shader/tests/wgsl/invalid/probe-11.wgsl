// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x: f32 = 1e40; return vec4f(x); }
