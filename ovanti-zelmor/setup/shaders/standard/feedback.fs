/*{
  "DESCRIPTION": "Feedback: the picture over a zooming, turning, fading copy of itself, a tunnel of trails. The kick throws the zoom forward, the mids turn it.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Feedback"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "zoom", "TYPE": "float", "DEFAULT": 0.4, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "spin", "TYPE": "float", "DEFAULT": 0.2, "MIN": -1.0, "MAX": 1.0},
    {"NAME": "decay", "TYPE": "float", "DEFAULT": 0.7, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "shift", "TYPE": "float", "DEFAULT": 0.3, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {"TARGET": "trail", "FLOAT": true, "PERSISTENT": true},
    {}
  ]
}*/
@MUSIC@

void main() {
  vec2 uv = isf_FragNormCoord;
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
  } else if (PASSINDEX < 1.5) {
    float scale = 1.0 - 0.05 * zoom - 0.06 * music_pulse();
    float turn = 0.05 * spin + 0.03 * music_mids() * sign(spin + 1e-3);
    vec2 p = (uv - 0.5) * scale;
    p = mat2(cos(turn), sin(turn), -sin(turn), cos(turn)) * p + 0.5;
    vec3 old = IMG_NORM_PIXEL(trail, p).rgb * mix(0.8, 0.98, decay);
    // The copy drifts round the colour wheel as it fades.
    float s = 0.1 * shift;
    old = mix(old, old.gbr, s);
    vec4 c = picture(uv);
    gl_FragColor = vec4(max(c.rgb * 0.85, old), 1.0);
  } else {
    gl_FragColor = over_picture(vec4(IMG_NORM_PIXEL(trail, uv).rgb, picture(uv).a));
  }
}
