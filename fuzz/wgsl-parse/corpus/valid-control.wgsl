/*{"INPUTS": [{"NAME": "steps", "TYPE": "long", "MIN": 1, "MAX": 16}, {"NAME": "cut"}]}*/
fn pick(i: i32) -> f32 {
  switch i {
    case 0, 1: { return 0.25; }
    case 2: { return 0.5; }
    case 3, default: { return 1.0; }
  }
}

@fragment fn main(in: Frag) -> @location(0) vec4f {
  var sum = 0.0;
  for (var i = 0; i < i32(params.steps); i++) {
    if i == 7 { continue; } else if i > 12 { break; }
    sum += pick(i % 4) * 0.1;
  }
  var n = 0u;
  loop {
    let half = n / 2u;
    if half > 20u { break; }
    continuing {
      n = n + 1u;
      break if half * 2u > 30u;
    }
  }
  var k = 3;
  while k > 0 { k -= 1; sum *= 0.9; }
  if in.uv.x < params.cut { discard; }
  {
    let inner = f32(n) * 0.001;
    sum += inner;
  }
  return vec4f(vec3f(sum), 1.0);
}
