// a short case
var<private> x = 1;
@fragment fn main() -> @location(0) vec4f { x = 2; return vec4f(f32(x)); }
