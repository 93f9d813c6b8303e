// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let e = 1.0e-3f; let g = 2.5e+2; let h = 6.02e23; return vec4f(e, g, h * 1e-23, 1.0); }
