// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var m = mat2x2f(); m[0] = vec2f(1.0); m[1][0] = 2.0; return vec4f(m[0], m[1]); }
