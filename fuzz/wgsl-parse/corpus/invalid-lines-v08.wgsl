// refused on line 3
@fragment fn main() -> @location(0) vec4f {
  let a = array<f32,
    3>(1.0, 2.0);
  return vec4f(a[0]);
}
