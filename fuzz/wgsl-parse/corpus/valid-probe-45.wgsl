// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = fract(-1.5); let y = round(2.5); let z = sign(-0.0); return vec4f(x, y, z, 1.0); }
