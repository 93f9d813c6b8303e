// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = f32(true) + f32(1u) + f32(-1i); return vec4f(x); }
