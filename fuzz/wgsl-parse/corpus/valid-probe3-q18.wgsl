// a short case
fn g(x: f32) -> f32 { return x; }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let y = g(1); return vec4f(y); }
