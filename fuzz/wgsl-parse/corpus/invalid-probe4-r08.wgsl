// refused on line 2
struct O { @location(0) a: vec4f, b: vec4f }
@fragment fn main() -> O { return O(vec4f(1.0), vec4f(0.0)); }
