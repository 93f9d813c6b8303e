// refused on line 2
@fragment fn main() -> @location(0) vec4f { let x = 0b101; return vec4f(1.0); }
