// a short case
var<private> counter: i32;
fn bump() -> i32 { counter += 1; return counter; }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { _ = bump(); let c = bump(); return vec4f(f32(c)); }
