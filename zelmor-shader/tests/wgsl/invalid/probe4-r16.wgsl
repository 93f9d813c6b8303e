// refused on line 2
struct S { a: f32, a: f32 }
@fragment fn main() -> @location(0) vec4f { return vec4f(1.0); }
