// refused on line 3
const x = 1;
@fragment fn main() -> @location(0) vec4f { x = 2; return vec4f(1.0); }
