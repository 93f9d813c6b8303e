// refused on line 4
struct S {
  a: f32,
  b: vec9f,
}
@fragment fn main() -> @location(0) vec4f { return vec4f(1.0); }
