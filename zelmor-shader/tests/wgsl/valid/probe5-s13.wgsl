// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let f = vec2f(1.5, -2.5); let i = vec2i(f); let u = vec2u(abs(f)); return vec4f(vec2f(i), vec2f(u)); }
