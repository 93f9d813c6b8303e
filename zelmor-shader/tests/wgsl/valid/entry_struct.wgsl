struct Out { @location(0) colour: vec4f, @builtin(frag_depth) depth: f32 }

fn unused_helper() -> f32 { return 1.0; }

@fragment fn main(@builtin(position) pos: vec4f, @location(0) uv: vec2f, @builtin(front_facing) front: bool) -> Out {
  var o: Out;
  o.colour = vec4f(uv, f32(front), 1.0);
  o.depth = pos.z;
  return o;
}
