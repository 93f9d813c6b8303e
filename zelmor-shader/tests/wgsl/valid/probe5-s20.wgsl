// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var i = 0; while i < 10 { i += 3; if i == 6 { continue; } } return vec4f(f32(i)); }
