// a short case
var<private> v: vec3f;
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { v.y = 2.0; return vec4f(v, 1.0); }
