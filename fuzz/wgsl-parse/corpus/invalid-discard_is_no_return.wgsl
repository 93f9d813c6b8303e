// refused on line 2
fn f() -> f32 { discard; }
