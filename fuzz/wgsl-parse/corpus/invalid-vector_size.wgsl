// refused on line 3
@fragment fn main(in: Frag) -> @location(0) vec4f {
  return vec4f(in.uv, 1.0);
}
