// refused on line 3
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let x = 1.0 let y = 2.0;
  return vec4f(x);
}
