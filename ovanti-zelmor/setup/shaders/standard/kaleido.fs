/*{
  "DESCRIPTION": "Kaleidoscope: the picture folded into mirrored wedges round the centre. The mids turn it, the kick pulls it in.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Distort"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "segments", "TYPE": "float", "DEFAULT": 6.0, "MIN": 2.0, "MAX": 16.0},
    {"NAME": "spin", "TYPE": "float", "DEFAULT": 0.15, "MIN": -1.0, "MAX": 1.0},
    {"NAME": "zoom", "TYPE": "float", "DEFAULT": 1.0, "MIN": 0.5, "MAX": 2.0}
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
  vec2 res = IMG_SIZE(inputImage);
  vec2 aspect = vec2(res.x / res.y, 1.0);
  vec2 p = (isf_FragNormCoord - 0.5) * aspect;
  float wedge = 6.2831853 / max(floor(segments), 2.0);
  float a = atan(p.y, p.x) + TIME * spin * 0.5 + 0.6 * music_mids();
  a = mod(a, wedge);
  a = min(a, wedge - a);
  float r = length(p) / zoom * (1.0 + 0.25 * music_pulse());
  vec2 q = vec2(cos(a), sin(a)) * r / aspect + 0.5;
  // Mirrored at the picture's edges rather than smeared.
  q = 1.0 - abs(1.0 - mod(q, 2.0));
  gl_FragColor = over_picture(picture(q));
}
