@fragment fn main(in: Frag) -> @location(0) vec4f {
  let g = zelmor;
  return vec4f(g.time, g.beat, g.resolution);
}
