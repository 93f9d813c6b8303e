// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = 1.0; let y = x % 0.0; return vec4f(y); }
