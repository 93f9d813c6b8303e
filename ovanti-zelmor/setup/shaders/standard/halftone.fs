/*{
  "DESCRIPTION": "Halftone: printed in dots, cyan, magenta, yellow and black on rotated screens (or black alone). The kick fattens the dots.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Stylize"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "size", "TYPE": "float", "DEFAULT": 0.55, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "colour", "TYPE": "float", "DEFAULT": 1.0, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {}
  ]
}*/
@MUSIC@

// How much of a point one screen's dot covers, for a screen turned by `angle`
// with cells of `cell` pixels, the ink's amount read at the cell's centre.
float dot_cover(vec2 at, float angle, float cell, int ink, vec2 res) {
  mat2 turn = mat2(cos(angle), sin(angle), -sin(angle), cos(angle));
  vec2 q = turn * at / cell;
  vec2 centre = (floor(q) + 0.5) * cell;
  vec3 c = picture(transpose(turn) * centre / res).rgb;
  float k = 1.0 - max(c.r, max(c.g, c.b));
  float value = ink == 3 ? k : (1.0 - c[ink] - k) / max(1.0 - k, 1e-3);
  if (ink == 4) value = 1.0 - luma(c);
  // A dot's area follows the ink's amount.
  float r = sqrt(clamp(value, 0.0, 1.0) / 3.1415927) * (1.0 + 0.4 * music_pulse());
  float d = length(fract(q) - 0.5);
  return 1.0 - smoothstep(r - 0.08, r + 0.08, d);
}

void main() {
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
    return;
  }
  vec2 res = IMG_SIZE(inputImage);
  vec2 at = isf_FragNormCoord * res;
  float cell = mix(4.0, 16.0, size);
  vec3 paper = vec3(1.0);
  paper.r -= dot_cover(at, 0.2618, cell, 0, res);
  paper.g -= dot_cover(at, 1.309, cell, 1, res);
  paper.b -= dot_cover(at, 0.0, cell, 2, res);
  paper *= 1.0 - dot_cover(at, 0.7854, cell, 3, res);
  vec3 mono = vec3(1.0 - dot_cover(at, 0.7854, cell, 4, res));
  gl_FragColor = over_picture(vec4(mix(mono, clamp(paper, 0.0, 1.0), colour), picture(isf_FragNormCoord).a));
}
