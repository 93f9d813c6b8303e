// a one-line case
fn f(x: i32) -> i32 { if x > 0 { return 1; } else { return 2; } }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { return vec4f(f32(f(1))); }
