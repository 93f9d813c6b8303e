// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = vec3(1, 2.5, 3); return vec4f(x, 1.0); }
