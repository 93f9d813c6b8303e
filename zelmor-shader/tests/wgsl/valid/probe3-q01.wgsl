// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var a = array<i32, 4>(); let i = 2; a[i] = 1; return vec4f(f32(a[i])); }
