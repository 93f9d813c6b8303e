// a short case
fn f(a: array<f32, 2>) -> array<f32, 2> { var b = a; b[0] = 1.0; return b; }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { return vec4f(f(array(uv.x, uv.y))[0]); }
