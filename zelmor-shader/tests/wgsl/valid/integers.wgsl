@fragment fn main(in: Frag) -> @location(0) vec4f {
  let a = i32(in.pos.x);
  let b = i32(in.pos.y) - 10;
  let q = a / b + a % b;
  let u = u32(in.pos.x) / u32(in.pos.y) + u32(in.pos.x) % 7u;
  let shifted = (1u << 31u) >> 4u;
  let neg = -a & 0xFF;
  let v = vec2i(a, b) / vec2i(3, b) + vec2i(5) % vec2i(b);
  let fr = in.uv.x % 0.25 + (in.uv % vec2f(0.1)).y;
  let mask = ~0u;
  return vec4f(f32(q), f32(u + shifted + mask), f32(neg + v.x + v.y), fr);
}
