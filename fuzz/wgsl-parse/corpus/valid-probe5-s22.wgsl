// a short case
alias V = vec3f; alias S = Q; struct Q { v: V }
@fragment fn main(@location(0) uv: vec2f) -> @location(0) vec4f { let q = S(V(uv, 1.0)); return vec4f(q.v, 1.0); }
