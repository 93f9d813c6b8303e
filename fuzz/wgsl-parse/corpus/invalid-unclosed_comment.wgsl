// refused on line 3
@fragment fn main(in: Frag) -> @location(0) vec4f {
  /* never closed
  return vec4f(1.0);
}
