// refused on line 3
fn f() {}
fn f() {}
@fragment fn main() -> @location(0) vec4f { return vec4f(1.0); }
