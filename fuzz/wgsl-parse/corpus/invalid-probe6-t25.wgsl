// refused on line 3
fn f() {} 
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = f(); return vec4f(1.0); }
