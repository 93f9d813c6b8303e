// refused on line 4
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let a = 1.0;
  let a = 2.0;
  return vec4f(a);
}
