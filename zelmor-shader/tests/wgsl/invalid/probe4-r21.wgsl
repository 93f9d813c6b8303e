// refused on line 3
@group(1) @binding(0) var<uniform> u: vec4f;
@fragment fn main() -> @location(0) vec4f { u = vec4f(1.0); return u; }
