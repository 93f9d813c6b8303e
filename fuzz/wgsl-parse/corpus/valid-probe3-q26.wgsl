// a short case
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = vec2(1, 2)[1]; let y: u32 = vec2(1, 2)[0]; return vec4f(f32(x)+f32(y)); }
