// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let a = array<f32, 2>(1.0, 2.0); a[0] = 3.0; return vec4f(1.0); }
