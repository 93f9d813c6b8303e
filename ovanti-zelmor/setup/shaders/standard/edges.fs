/*{
  "DESCRIPTION": "Neon edges: the picture's outlines glowing on black, each coloured by its direction. The kick flares them.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Stylize"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "glow", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "tint", "TYPE": "float", "DEFAULT": 0.55, "MIN": 0.0, "MAX": 1.0}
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
  vec2 texel = 1.0 / IMG_SIZE(inputImage);
  float l[9];
  for (int y = 0; y < 3; y++)
    for (int x = 0; x < 3; x++) l[y * 3 + x] = luma(picture(uv + vec2(x - 1, y - 1) * texel).rgb);
  float gx = (l[2] + 2.0 * l[5] + l[8]) - (l[0] + 2.0 * l[3] + l[6]);
  float gy = (l[6] + 2.0 * l[7] + l[8]) - (l[0] + 2.0 * l[1] + l[2]);
  float edge = min(length(vec2(gx, gy)), 1.0);
  float hue = tint + atan(gy, gx) / 6.2831853;
  vec3 neon = hsv(hue, 0.8, 1.0) * edge * (0.5 + 1.5 * glow) * (1.0 + 2.0 * music_pulse());
  gl_FragColor = over_picture(vec4(neon, 1.0));
}
