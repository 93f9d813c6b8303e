/*{
  "DESCRIPTION": "Figure pop: whoever is nearest the camera stays in full colour with a lit rim, the room behind fades to cold grey. The rim flares on the kick. Uses the depth model; without it, a guess from brightness.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Depth"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "depth", "TYPE": "depth"},
    {"NAME": "cut", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "soft", "TYPE": "float", "DEFAULT": 0.1, "MIN": 0.01, "MAX": 0.5},
    {"NAME": "tint", "TYPE": "float", "DEFAULT": 0.08, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {"TARGET": "near", "WIDTH": "$WIDTH / 4", "HEIGHT": "$HEIGHT / 4", "FLOAT": true},
    {}
  ]
}*/
@MUSIC@

@DEPTH@

@CUTOUT@

void main() {
  vec2 uv = isf_FragNormCoord;
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
  } else if (PASSINDEX < 1.5) {
    gl_FragColor = vec4(near_at(uv), 0.0, 0.0, 1.0);
  } else {
    vec4 c = picture(uv);
    float m = figure(uv);
    float edge = rim(uv);
    vec3 room = vec3(luma(c.rgb) * 0.6) * vec3(0.8, 0.9, 1.1);
    vec3 lit = hsv(tint, 0.7, 1.0) * edge * (1.0 + 3.0 * music_pulse());
    gl_FragColor = over_picture(vec4(mix(room, c.rgb, m) + lit, c.a));
  }
}
