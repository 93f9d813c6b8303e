// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let a = array<array<f32, 2>, 2>(array(1.0, 2.0), array(3.0, 4.0)); return vec4f(a[1][0]); }
