// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let c = vec3f(uv, 0.5); let l = dot(c, vec3f(0.2126, 0.7152, 0.0722)); let s = mix(vec3f(l), c, 1.5); return vec4f(clamp(s, vec3f(0.0), vec3f(1.0)), 1.0); }
