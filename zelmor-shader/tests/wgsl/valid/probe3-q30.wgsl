// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = pow(2, 3); return vec4f(x); }
