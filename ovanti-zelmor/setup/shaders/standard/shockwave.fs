/*{
  "DESCRIPTION": "Shockwave: a ring of bent glass bursts out from the centre on every kick (on the beat while music plays), splitting the colours where it passes.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Distort"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "strength", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "width", "TYPE": "float", "DEFAULT": 0.4, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {}
  ]
}*/
@MUSIC@

void main() {
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
    return;
  }
  vec2 uv = isf_FragNormCoord;
  vec2 res = IMG_SIZE(inputImage);
  vec2 aspect = vec2(res.x / res.y, 1.0);
  vec2 p = (uv - 0.5) * aspect;
  // The pulse falls from 1 after each kick: the ring runs out as it falls and
  // fades with it.
  float pulse = clamp(music_pulse(), 0.0, 1.0);
  float radius = (1.0 - pulse) * 0.9;
  float w = mix(0.03, 0.25, width);
  float d = length(p) - radius;
  float ring = exp(-(d * d) / (w * w)) * pulse;
  vec2 dir = length(p) > 1e-4 ? normalize(p) : vec2(0.0);
  vec2 bend = dir * ring * sign(d) * strength * 0.15 / aspect;
  vec4 c = picture(uv - bend);
  c.r = picture(uv - bend * 1.5).r;
  c.b = picture(uv - bend * 0.5).b;
  // The glass catches the light where it bends most.
  c.rgb += ring * strength * 0.5;
  gl_FragColor = over_picture(c);
}
