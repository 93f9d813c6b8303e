// a short case
@fragment fn main(@builtin(front_facing) f: bool, @builtin(sample_index) s: u32) -> @location(0) vec4f { return vec4f(f32(f) + f32(s)); }
