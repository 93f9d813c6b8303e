// refused on line 6
@fragment fn main() -> @location(0) vec4f {
  if true {
    return vec4f(1.0);
  }

