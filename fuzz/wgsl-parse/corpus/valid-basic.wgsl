// The smallest shader: the picture, darkened on the beat.
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let c = zelmor_pixel(in.uv);
  return vec4f(c.rgb * (1.0 - zelmor.phase), c.a);
}
