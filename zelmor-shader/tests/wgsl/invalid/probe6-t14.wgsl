// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = textureSample(1.0, 2.0, uv); return vec4f(1.0); }
