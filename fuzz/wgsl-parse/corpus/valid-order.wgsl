// Declarations may come in any order; functions call ones defined later.
@fragment fn main(in: Frag) -> @location(0) vec4f {
  return later(in.uv) * FACTOR;
}

fn later(uv: vec2f) -> vec4f {
  return vec4f(helper(uv), 0.0, 1.0);
}

fn helper(uv: vec2f) -> vec2f { return uv * f32(Count); }

const Count = 3u;
const FACTOR = 0.5;
