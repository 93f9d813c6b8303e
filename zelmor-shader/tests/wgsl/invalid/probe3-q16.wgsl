// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let n = 1.0 / 0.0; return vec4f(n); }
