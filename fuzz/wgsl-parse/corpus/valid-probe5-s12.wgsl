// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var v = vec3i(1, 2, 3); v = v * 2 - 1; v = abs(v) % 3; let b = v == vec3i(1); return vec4f(vec3f(v), f32(any(b))); }
