alias Colour = vec4<f32>;
struct Light { dir: vec3f, power: f32, tint: array<f32, 3> }
const SCALE = 2;
const HALF: f32 = 0.5;
const K = SCALE * 3 + 1;
var<private> seed: u32 = 17u;

fn shade(l: Light, n: vec3f) -> f32 {
  return max(dot(l.dir, n), 0.0) * l.power;
}

@fragment fn main(in: Frag) -> @location(0) vec4f {
  var lights = array<Light, 2>(
    Light(vec3f(0.0, 0.0, 1.0), 1.0, array<f32, 3>(1.0, 0.5, 0.25)),
    Light(normalize(vec3(1.0, 1, 0)), 0.5, array(0.0, 0.0, 1.0)));
  lights[1].power = HALF;
  let m = mat2x2f(1.0, 0.0, 0.0, 1.0) * mat2x2<f32>(vec2f(2.0, 0.0), vec2f(0.0, 2.0));
  let p = m * (in.uv - vec2(0.5));
  let n = vec3f(p, sqrt(max(1.0 - dot(p, p), 0.0)));
  var c: Colour;
  for (var i = 0u; i < 2u; i++) {
    c += vec4f(vec3f(shade(lights[i], n)), 1.0) * lights[i].tint[i];
  }
  let sw = c.zyx.xy + c.rg;
  seed = seed * 1664525u + 1013904223u;
  let big = 0xFFFFFFFFu;
  let f = vec4f(sw, f32(K) / 10.0, f32(seed & 255u) / 255.0 + f32(big >> 31u));
  let m3 = mat3x3f();
  return f + vec4f(m3[0], 0.0) + vec4f(0.0);
}
