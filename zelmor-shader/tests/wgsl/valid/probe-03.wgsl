// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var v = vec3f(1.0); v.xy = vec2f(2.0); return vec4f(1.0); }
