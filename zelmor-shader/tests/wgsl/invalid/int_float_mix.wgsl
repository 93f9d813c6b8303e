// refused on line 4
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let i = 1;
  let f = in.uv.x * i;
  return vec4f(f);
}
