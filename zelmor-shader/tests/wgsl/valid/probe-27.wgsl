// a one-line case
struct S { a: f32 }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let s = S(); let t = S(1.0); return vec4f(s.a + t.a); }
