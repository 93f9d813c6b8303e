// refused on line 3
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let x = 1u & 2u | 4u;
  return vec4f(f32(x));
}
