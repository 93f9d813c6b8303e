// refused on line 5
@fragment fn main() -> @location(0) vec4f {
  let x = vec4f(
    1.0,
    undefined_name,
    2.0);
  return x;
}
