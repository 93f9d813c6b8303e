// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var x: i32 = 1; x += 1.5; return vec4f(1.0); }
