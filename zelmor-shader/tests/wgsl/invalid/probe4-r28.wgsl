// refused on line 2
@vertex fn vs() -> @location(0) vec4f { return vec4f(0.0); }
@fragment fn main() -> @location(0) vec4f { return vec4f(1.0); }
