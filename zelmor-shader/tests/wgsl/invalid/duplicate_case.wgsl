// refused on line 5
@fragment fn main(in: Frag) -> @location(0) vec4f {
  switch 2 {
    case 1: { }
    case 1: { }
    default: { }
  }
  return vec4f(1.0);
}
