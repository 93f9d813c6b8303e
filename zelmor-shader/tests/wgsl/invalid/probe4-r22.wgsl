// refused on line 2
@fragment fn main() -> @location(0) vec4f { let a = 1; let b = a.x; return vec4f(1.0); }
