// a short case
struct P { pos: vec2f, vel: vec2f }
fn step_p(p: P, dt: f32) -> P { return P(p.pos + p.vel * dt, p.vel * 0.99); }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var p = P(uv, vec2f(0.1)); for (var i = 0; i < 10; i++) { p = step_p(p, 0.016); } return vec4f(p.pos, p.vel); }
