// a short case
@fragment fn main() -> @location(0) vec4f { let x = 1.; let y = .5; let z = 1.e2; let w = 5e-1f; return vec4f(x, y, z, w); }
