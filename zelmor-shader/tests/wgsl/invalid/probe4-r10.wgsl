// refused on line 2
@group(1) var t: texture_2d<f32>;
@fragment fn main() -> @location(0) vec4f { return vec4f(1.0); }
