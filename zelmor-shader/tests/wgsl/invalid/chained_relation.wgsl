// refused on line 3
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let b = 1 < 2 < 3;
  return vec4f(1.0);
}
