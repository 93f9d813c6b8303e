// a short case
alias A = array<f32, 2>;
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let a = A(1.0, 2.0); return vec4f(a[1]); }
