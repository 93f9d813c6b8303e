// refused on line 2
@fragment fn main() -> @location(0) vec4f { var x: array<f32, 2>; x[2] = 1.0; return vec4f(1.0); }
