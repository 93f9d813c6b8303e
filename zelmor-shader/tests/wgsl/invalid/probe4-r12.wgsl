// refused on line 4
@fragment fn main() -> @location(0) vec4f {
  let x =
    1.0 +
    1u;
  return vec4f(x);
}
