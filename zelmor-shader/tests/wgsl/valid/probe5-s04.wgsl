// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var n = 0; loop { n++; if n > 3 { break; } continuing { let m = n * 2; break if m > 100; } } return vec4f(f32(n)); }
