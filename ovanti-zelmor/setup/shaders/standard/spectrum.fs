/*{
  "DESCRIPTION": "Spectrum ring: the music's spectrum as bars round a circle, low notes at the top, over the picture dimmed behind it. The ring swells on the kick. Runs on black with no picture at all.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Generate"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "radius", "TYPE": "float", "DEFAULT": 0.35, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "dim", "TYPE": "float", "DEFAULT": 0.6, "MIN": 0.0, "MAX": 1.0},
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
  const float BARS = 48.0;
  vec2 uv = isf_FragNormCoord;
  vec2 res = IMG_SIZE(inputImage);
  vec2 p = (uv - 0.5) * vec2(res.x / res.y, 1.0);
  // 0 at the top, 1 at the bottom, the same on both sides.
  float round_at = abs(atan(p.x, p.y)) / 3.1415927;
  float bar = floor(round_at * BARS);
  float bin = floor(pow((bar + 0.5) / BARS, 2.0) * 200.0);
  float level = 1.0 - exp(-30.0 * IMG_NORM_PIXEL(spectrum, vec2((bin + 0.5) / 256.0, 0.5)).r);
  float inner = radius * 0.5 * (1.0 + 0.3 * clamp(music_pulse(), 0.0, 1.0)) + 0.02;
  float outer = inner + 0.02 + level * 0.3;
  float r = length(p);
  float gap = abs(fract(round_at * BARS) - 0.5);
  float on = step(inner, r) * step(r, outer) * step(gap, 0.38);
  vec3 colour = hsv(tint + round_at * 0.35, 0.75, 1.0) * on;
  vec4 c = picture(uv);
  gl_FragColor = over_picture(vec4(c.rgb * (1.0 - dim) + colour, 1.0));
}
