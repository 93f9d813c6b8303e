// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = dot(vec2i(1, 2), vec2i(3, 4)); return vec4f(f32(x)); }
