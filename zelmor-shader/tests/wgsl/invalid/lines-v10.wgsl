// refused on line 6
@fragment fn main() -> @location(0) vec4f {
  if true {
    let y = 1.0;
  } else {
    return vec4f(y);
  }
  return vec4f(1.0);
}
