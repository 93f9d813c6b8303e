// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let m = mat2x2f(1.0, 2.0, 3.0, 4.0); let v = m * vec3f(1.0); return vec4f(1.0); }
