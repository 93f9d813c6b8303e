/*{
  "DESCRIPTION": "Text mode: the picture typed in characters, denser where it is brighter, in terminal green or the picture's own colours. The kick brightens the type, the highs flicker it.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Stylize", "Type"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "size", "TYPE": "float", "DEFAULT": 0.3, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "colour", "TYPE": "float", "DEFAULT": 0.0, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {}
  ]
}*/
@MUSIC@

// Nine characters from empty to full, 5 x 5 cells, bit row * 5 + column from
// the top left: " .:-=+*#@".
const int GLYPHS[9] = int[9](0, 4194304, 131200, 14336, 459200, 145536, 22511061, 11512810, 15136302);

void main() {
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
    return;
  }
  vec2 res = IMG_SIZE(inputImage);
  float cell = mix(6.0, 24.0, size);
  vec2 at = isf_FragNormCoord * res;
  vec2 index = floor(at / cell);
  vec4 c = picture((index + 0.5) * cell / res);
  float flicker = 1.0 + music_highs() * 0.6 * (hash(index + floor(TIME * 30.0)) - 0.5);
  float level = clamp(luma(c.rgb) * flicker * (1.0 + 0.8 * music_pulse()), 0.0, 1.0);
  vec2 inside = fract(at / cell);
  int column = int(inside.x * 5.0);
  int row = 4 - int(inside.y * 5.0);
  int glyph = GLYPHS[int(min(level * 9.0, 8.0))];
  float on = float((glyph >> (row * 5 + column)) & 1);
  vec3 green = vec3(0.2, 1.0, 0.35) * (0.4 + 0.6 * level);
  vec3 ink = mix(green, c.rgb * (1.0 + 0.5 * music_pulse()), colour);
  gl_FragColor = over_picture(vec4(ink * on, c.a));
}
