// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let z = vec3<bool>(true) == vec3<bool>(false); return vec4f(f32(all(z))); }
