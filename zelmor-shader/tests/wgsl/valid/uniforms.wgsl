struct Extra { colour: vec4f, offsets: array<vec4f, 2>, gain: f32, shift: vec3f }
@group(1) @binding(0) var<uniform> extra: Extra;
@group(1) @binding(1) var<uniform> scale: vec2f;

@fragment fn main(in: Frag) -> @location(0) vec4f {
  let e = extra;
  return e.colour * extra.gain + extra.offsets[1] + vec4f(scale * in.uv, extra.shift.xy);
}
