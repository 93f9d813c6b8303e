// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { return vec4f(1.0); let x = 1.0; }
