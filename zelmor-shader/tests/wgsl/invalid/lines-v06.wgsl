// refused on line 5
@fragment fn main() -> @location(0) vec4f {
  let v = vec2f(1.0);
  return vec4f(v
    .q, 1.0, 1.0);
}
