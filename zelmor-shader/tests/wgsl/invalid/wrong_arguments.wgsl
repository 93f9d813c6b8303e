// refused on line 4
fn f(a: f32) -> f32 { return a; }
@fragment fn main(in: Frag) -> @location(0) vec4f {
  return vec4f(f(1.0, 2.0));
}
