/*{
  "DESCRIPTION": "Duotone: the picture printed in two inks, a deep one and a bright one. The mids turn the inks round the colour wheel, the kick hardens the print.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Colour"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "tint", "TYPE": "float", "DEFAULT": 0.8, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "spread", "TYPE": "float", "DEFAULT": 0.45, "MIN": 0.0, "MAX": 1.0}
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
  vec4 c = picture(isf_FragNormCoord);
  float turn = tint + 0.3 * music_mids();
  vec3 deep = hsv(turn, 0.85, 0.25);
  vec3 bright = hsv(turn + spread, 0.5, 1.0);
  float soft = 0.5 * (1.0 - 0.8 * clamp(music_pulse(), 0.0, 1.0)) + 0.02;
  float t = smoothstep(0.5 - soft, 0.5 + soft, luma(c.rgb));
  gl_FragColor = over_picture(vec4(mix(deep, bright, t), c.a));
}
