// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var a: array<array<f32, 2>, 3>; a[2][1] = uv.x; return vec4f(a[2][1]); }
