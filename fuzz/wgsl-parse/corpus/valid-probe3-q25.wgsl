// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = vec2f(1.0, 2.0)[1]; return vec4f(x); }
