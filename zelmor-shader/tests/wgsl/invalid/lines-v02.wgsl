// refused on line 3
@fragment fn main() -> @location(0) vec4f {
  let x = foo(
    1.0);
  return vec4f(x);
}
