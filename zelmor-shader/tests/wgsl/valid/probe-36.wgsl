// a one-line case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = array(1, 2.0); return vec4f(x[0]); }
