// a short case
const c = array(1.0, 2.0);
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let i = 1; return vec4f(c[i]); }
