// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var x = 1u; x <<= 3u; x >>= 1u; x |= 8u; x &= 12u; x ^= 1u; x %= 5u; x /= 2u; return vec4f(f32(x)); }
