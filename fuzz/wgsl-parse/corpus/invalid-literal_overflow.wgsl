// refused on line 3
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let x = 4294967296u;
  return vec4f(f32(x));
}
