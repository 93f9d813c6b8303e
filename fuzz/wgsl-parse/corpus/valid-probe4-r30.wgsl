// a short case
@fragment fn main() -> @builtin(frag_depth) f32 { return 0.5; }
