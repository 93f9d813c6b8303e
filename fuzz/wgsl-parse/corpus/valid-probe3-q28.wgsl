// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var v = vec2f(1.0); v *= 2.0; v += vec2f(1.0); return vec4f(v, 0.0, 1.0); }
