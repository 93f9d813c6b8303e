// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let v = -vec2u(1u); return vec4f(1.0); }
