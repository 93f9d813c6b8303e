fn f(x: f32) -> f32 {
  var y = x;
  {
    let x = y * 2.0;
    y = x;
  }
  if y > 1.0 {
    let y = 0.5;
    return y;
  }
  return y;
}

@fragment fn main(in: Frag) -> @location(0) vec4f {
  let f_value = f(in.uv.x);
  var total = 0.0;
  var i = 0;
  loop {
    let step = f32(i) * 0.1;
    if i >= 8 { break; }
    switch i % 3 {
      case 0: { total += step; continue; }
      default: { }
    }
    for (var j = 0; j < 2; j++) {
      if j == 1 { continue; }
      total += 0.01;
    }
    continuing {
      total += step * 0.5;
      i++;
    }
  }
  return vec4f(f_value, total, 0.0, 1.0);
}
