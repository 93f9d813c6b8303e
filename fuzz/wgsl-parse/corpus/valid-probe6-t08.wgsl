// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let m = mat2x3f(); let v = m * vec2f(1.0); return vec4f(v, 1.0); }
