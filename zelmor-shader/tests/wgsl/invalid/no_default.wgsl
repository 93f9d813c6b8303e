// refused on line 4
@fragment fn main(in: Frag) -> @location(0) vec4f {
  var x = 0.0;
  switch 1 {
    case 1: { x = 1.0; }
  }
  return vec4f(x);
}
