// refused on line 3
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let x = 1u << 32u;
  return vec4f(f32(x));
}
