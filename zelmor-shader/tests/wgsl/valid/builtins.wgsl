@fragment fn main(in: Frag) -> @location(0) vec4f {
  let x = in.uv.x;
  let v = vec3f(in.uv, 0.5);
  var r = abs(x - 0.5) + acos(x) + asin(x) + atan(x) + atan2(x, 1.0) + ceil(x) + clamp(x, 0.0, 1.0);
  r += cos(x) + cosh(x) + degrees(x) + exp(x) + exp2(x) + floor(x) + fract(x) + inverseSqrt(x + 1.0);
  r += log(x + 1.0) + log2(x + 1.0) + max(x, 0.2) + min(x, 0.8) + mix(x, 1.0, 0.5) + pow(x, 2.0);
  r += radians(x) + round(x) + saturate(x * 2.0) + sign(x) + sin(x) + sinh(x) + smoothstep(0.0, 1.0, x);
  r += sqrt(x) + step(0.5, x) + tan(x) + tanh(x) + trunc(x) + fma(x, 2.0, 1.0) + length(v) + distance(v, v);
  r += dot(v, v) + determinant(mat2x2f(1.0, 2.0, 3.0, 4.0)) + acosh(x + 1.0) + asinh(x) + atanh(x * 0.5);
  r += ldexp(x, 2) + dpdx(x) + dpdy(x) + fwidth(x);
  let w = cross(v, vec3f(0.0, 1.0, 0.0)) + normalize(v) + reflect(v, vec3f(0.0, 0.0, 1.0))
        + refract(v, vec3f(0.0, 0.0, 1.0), 0.9) + faceForward(v, v, v) + mix(v, v, vec3f(0.5)) + mix(v, v, 0.5);
  let t = transpose(mat2x3f(1.0, 2.0, 3.0, 4.0, 5.0, 6.0));
  let u = u32(x * 1000.0);
  let i = i32(x * 1000.0) - 500;
  var bits = countOneBits(u) + reverseBits(u) + firstLeadingBit(u) + firstTrailingBit(u);
  bits += countLeadingZeros(u) + countTrailingZeros(u) + extractBits(u, 2u, 5u) + insertBits(u, 3u, 4u, 2u);
  let ib = countOneBits(i) + firstLeadingBit(i) + extractBits(i, 1u, 3u) + abs(i) + sign(i) + min(i, 3) + clamp(i, -2, 2);
  let pk = pack4x8unorm(vec4f(x)) ^ pack4x8snorm(vec4f(-x)) ^ pack2x16unorm(in.uv) ^ pack2x16snorm(in.uv) ^ pack2x16float(in.uv);
  let up = unpack4x8unorm(pk) + unpack4x8snorm(pk) + vec4f(unpack2x16unorm(pk), unpack2x16snorm(pk)) + vec4f(unpack2x16float(pk), 0.0, 0.0);
  let b = bitcast<u32>(x) + bitcast<u32>(i) + u32(bitcast<i32>(1.0));
  let s = select(1.0, 2.0, x > 0.5) + select(vec2f(0.0), vec2f(1.0), in.uv > vec2f(0.5)).x;
  let flags = (all(in.uv > vec2f(0.0)) && any(vec2<bool>(true, false))) || !all(vec3<bool>(false));
  return vec4f(r * 0.01, (w + t[0].xyx + up.xyz).x * 0.01, f32(bits + u32(ib) + b) * 0.0, s * f32(flags) + f32(pk) * 0.0);
}
