/*{"INPUTS": [{"NAME": "src", "TYPE": "image"}, {"NAME": "plate", "TYPE": "image"}, {"NAME": "tint", "TYPE": "color"},
  {"NAME": "centre", "TYPE": "point2D"}],
  "PASSES": [{"TARGET": "blurred", "PERSISTENT": true}, {}]}*/
fn blur(t: texture_2d<f32>, s: sampler, uv: vec2f) -> vec4f {
  let d = 1.0 / vec2f(textureDimensions(t));
  return (textureSample(t, s, uv - d) + textureSample(t, s, uv + d)) * 0.5;
}

@fragment fn main(in: Frag) -> @location(0) vec4f {
  let a = blur(src, zelmor_sampler, in.uv);
  let b = textureSampleLevel(plate, zelmor_sampler, in.uv, 0.0);
  let size = textureDimensions(blurred, 0);
  let c = textureLoad(blurred, vec2u(in.pos.xy) % size, 0);
  let d = textureSample(src, zelmor_sampler, in.uv, vec2i(1, -1));
  let e = textureSampleGrad(src, zelmor_sampler, in.uv, vec2f(0.01), vec2f(0.0)) + textureSampleBias(src, zelmor_sampler, in.uv, 0.5);
  let levels = f32(textureNumLevels(plate));
  return mix(a, b, 0.5) * tint() + c * 0.1 + d * 0.1 + e * 0.0 + vec4f(centre(), levels, zelmor.depth_ready);
}
