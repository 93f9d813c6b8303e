// a short case
struct In { v: array<vec2f, 3> } 
fn sum(x: In) -> vec2f { var s = vec2f(); for (var i = 0u; i < 3u; i++) { s += x.v[i]; } return s; }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = In(array(uv, uv * 2.0, vec2f(1.0))); return vec4f(sum(x), 0.0, 1.0); }
