// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let x = vec2<i32>(1, 2) + vec2<u32>(1u, 2u); return vec4f(1.0); }
