// refused on line 4
@fragment fn main() -> @location(0) vec4f {
  let x = (1.0
    + 2.0;
  return vec4f(x);
}
