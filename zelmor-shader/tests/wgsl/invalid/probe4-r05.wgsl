// refused on line 2
@fragment fn main(@builtin(position) p: vec3f) -> @location(0) vec4f { return vec4f(1.0); }
