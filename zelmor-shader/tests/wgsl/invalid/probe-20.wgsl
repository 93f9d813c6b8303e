// refused on line 2
fn f() -> i32 { loop { } }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { return vec4f(f32(f())); }
