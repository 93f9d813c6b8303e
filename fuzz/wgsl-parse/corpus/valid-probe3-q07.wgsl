// a short case
struct S { a: vec2f, b: i32 }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var s = S(uv, 1); s.a.x = 2.0; s.b += 3; return vec4f(s.a, f32(s.b), 1.0); }
