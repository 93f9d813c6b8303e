// refused on line 3
fn g(x: i32) {} 
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { g(1.5); return vec4f(1.0); }
