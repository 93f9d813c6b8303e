// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let m = mat3x3f(); let c = m[1][2]; return vec4f(c); }
