// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> vec4f { return vec4f(1.0); }
