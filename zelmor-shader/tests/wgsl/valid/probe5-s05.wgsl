// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var n = 0; loop { let k = n; switch k { case 0: { n = 5; } case 5: { break; } default: { n++; } } if n > 9 { break; } } return vec4f(f32(n)); }
