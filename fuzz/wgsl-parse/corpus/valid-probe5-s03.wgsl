// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var acc = 0.0; for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) { if j == i { continue; } acc += 1.0; } } return vec4f(acc); }
