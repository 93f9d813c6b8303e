const A = 7 / 2;
const B = 1.5 * 2;
const V = vec3(1, 2, 3);
const N: u32 = 4;
const_assert A == 3;

@fragment fn main(in: Frag) -> @location(0) vec4f {
  let x: f32 = A;
  let y = V * 2.0;
  let z: vec3u = V;
  var arr: array<f32, A + 1>;
  arr[A] = B;
  const local = -(2 + 3) * 4;
  let big = 0x7FFFFFFF;
  let neg = -2147483648;
  let w = vec4<f32>(f32(z.x) + x, y.yz, arr[3] + f32(local) + f32(N) + f32(big > neg));
  return w * 0.01;
}
