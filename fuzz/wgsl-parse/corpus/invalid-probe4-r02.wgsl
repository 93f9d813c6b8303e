// refused on line 2
@fragment fn main(uv: vec2f) -> @location(0) vec4f { return vec4f(1.0); }
