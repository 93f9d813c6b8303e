// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let c = vec4f(1.0); let d = c * mat4x4f(); return d; }
