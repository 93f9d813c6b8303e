// refused on line 4
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let x = 1.0;
  return vec4f(y);
}
