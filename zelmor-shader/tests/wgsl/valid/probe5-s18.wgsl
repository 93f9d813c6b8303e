// a short case
fn inner(x: f32) -> f32 { return x * x; } fn outer(x: f32) -> f32 { return inner(x) + inner(x + 1.0); }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { return vec4f(outer(uv.x)); }
