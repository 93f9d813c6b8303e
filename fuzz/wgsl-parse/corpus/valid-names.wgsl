// Names that mean something in GLSL are ordinary names in WGSL.
struct texture { sample: f32, output: f32 }
fn mix3(input: f32, float: f32, half: f32) -> f32 { return input + float + half; }

@fragment fn frag_main(in: Frag) -> @location(0) vec4f {
  let main = texture(1.0, 2.0);
  var gl_thing = main.sample;
  let flat = mix3(gl_thing, main.output, 0.5);
  let uniform = vec4f(flat * 0.1);
  return uniform;
}
