@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var a = array<vec4f, 2>(); a[i32(uv.x)] = vec4f(1.0); loop { if uv.y > 0.5 { break; } continuing { break if true; } } return a[0]; }
