// refused on line 2
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { var v: vec2f; v.xx = vec2f(1.0); return vec4f(1.0); }
