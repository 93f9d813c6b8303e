// refused on line 2
@fragment fn main(@builtin(vertex_index) i: u32) -> @location(0) vec4f { return vec4f(1.0); }
