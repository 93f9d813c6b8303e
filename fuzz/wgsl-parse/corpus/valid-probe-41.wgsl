// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let t = true; let x = select(vec2f(0.0), vec2f(1.0), vec2<bool>(t, false)); return vec4f(x, 0.0, 1.0); }
