// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var i = 0u; i = i - 1; return vec4f(f32(i)); }
