// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let m = mat4x4f(vec4f(1.0), vec4f(2.0), vec4f(3.0), vec4f(4.0)); let t = transpose(m) * m; return t[2]; }
