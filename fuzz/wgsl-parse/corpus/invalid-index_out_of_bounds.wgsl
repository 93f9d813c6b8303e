// refused on line 4
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let v = vec3f(1.0);
  return vec4f(v[3]);
}
