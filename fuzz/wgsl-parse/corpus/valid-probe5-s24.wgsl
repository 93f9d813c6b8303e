// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let t = uv.x; let k = smoothstep(vec2f(0.0), vec2f(1.0), uv) * step(vec2f(0.5), uv); return vec4f(k, t, 1.0); }
