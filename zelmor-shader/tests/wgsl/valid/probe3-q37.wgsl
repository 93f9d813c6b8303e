// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let s = 0u; switch s { case 0u, 1u { } default { } } return vec4f(1.0); }
