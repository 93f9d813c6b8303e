// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { if (uv.x > 0.5) { return vec4f(1.0); } else if (uv.y < 0.2) { return vec4f(0.5); } return vec4f(0.0); }
