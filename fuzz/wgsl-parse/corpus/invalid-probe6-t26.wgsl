// refused on line 3
fn f() -> f32 { return 1.0; }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { f; return vec4f(1.0); }
