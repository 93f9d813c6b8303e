// three entry points: the first fragment one is the entry
@vertex fn v(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f { return vec4f(f32(i)); }
@fragment fn first(in: Frag) -> @location(0) vec4f { return vec4f(in.uv, 0.0, 1.0); }
@fragment fn second(in: Frag) -> @location(0) vec4f { return zelmor_pixel(in.uv); }
