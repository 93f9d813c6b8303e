// a loop left by returning
fn f() -> f32 { loop { return 1.0; } }
fn g() -> f32 { while true { } return 1.0; }
@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(f() + g()); }
