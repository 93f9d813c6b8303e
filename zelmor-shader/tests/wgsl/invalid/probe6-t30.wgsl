// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var a = 1.0; a++; return vec4f(a); }
