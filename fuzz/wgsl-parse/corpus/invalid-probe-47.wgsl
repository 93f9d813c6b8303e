// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = length(1.0); let y = normalize(2.0); return vec4f(x); }
