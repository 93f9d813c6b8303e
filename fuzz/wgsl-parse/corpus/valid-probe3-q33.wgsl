// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = mix(vec2f(1.0), vec2f(2.0), 0.5); return vec4f(x, 0.0, 1.0); }
