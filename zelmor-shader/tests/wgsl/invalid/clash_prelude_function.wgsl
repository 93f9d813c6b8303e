// refused on line 2
fn zelmor_pixel(uv: vec2f) -> vec4f { return vec4f(uv, 0.0, 1.0); }
@fragment fn main(in: Frag) -> @location(0) vec4f { return vec4f(1.0); }
