// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let a = array<f32, 3>(1.0, 2.0, 3.0); let i = 5; return vec4f(a[i]); }
