/*{"INPUTS": [{"NAME": "gain"}]}*/
// shadowing the prelude's names inside a function
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let zelmor_sampler = 2.0;
  let params = params.gain * zelmor_sampler;
  return vec4f(params);
}
