// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = select(1.0, 2.0, vec2<bool>(true)); return vec4f(1.0); }
