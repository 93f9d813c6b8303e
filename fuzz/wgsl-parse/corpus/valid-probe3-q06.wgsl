// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var x: bool; x = !x; return vec4f(f32(x)); }
