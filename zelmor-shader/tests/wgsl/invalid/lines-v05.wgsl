// refused on line 5
@fragment fn main() -> @location(0) vec4f {
  var x = 1.0;
  x
    = 2u;
  return vec4f(x);
}
