// refused on line 3
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let x: f32 = 1u;
  return vec4f(x);
}
