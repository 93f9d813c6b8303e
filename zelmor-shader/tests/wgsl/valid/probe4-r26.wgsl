// a short case
@fragment fn main() -> @location(0) vec4f { let x = 0XFFu; let y = 0x0; return vec4f(f32(x), f32(y), 0.0, 1.0); }
