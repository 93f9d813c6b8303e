// refused on line 3
struct S { a: f32 }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var s: S; s.b = 1.0; return vec4f(1.0); }
