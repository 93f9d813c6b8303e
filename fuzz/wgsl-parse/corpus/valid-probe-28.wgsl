// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var i = 0; i++; i--; return vec4f(f32(i)); }
