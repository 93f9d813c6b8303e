/*{
  "DESCRIPTION": "Film grade: teal shadows, warm highlights, a filmic curve and a vignette. The kick opens the exposure, the mids push the colour.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Colour"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "warmth", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "contrast", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {}
  ]
}*/
@MUSIC@

vec3 filmic(vec3 x) { return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0); }

void main() {
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
    return;
  }
  vec2 uv = isf_FragNormCoord;
  vec4 c = picture(uv);
  vec3 x = c.rgb * (1.0 + 0.5 * music_pulse());
  float l = luma(x);
  vec3 teal = vec3(-0.06, 0.04, 0.08) * (1.0 - smoothstep(0.0, 0.5, l));
  vec3 warm = vec3(0.1, 0.03, -0.06) * smoothstep(0.4, 1.0, l);
  x += (teal + warm) * (0.5 + 1.5 * warmth);
  x = mix(vec3(luma(x)), x, 1.15 + 0.6 * music_mids());
  x = mix(x, filmic(x * 1.2), contrast);
  vec2 p = uv - 0.5;
  x *= 1.0 - 0.6 * smoothstep(0.3, 0.8, length(p * vec2(1.1, 1.0)));
  gl_FragColor = over_picture(vec4(clamp(x, 0.0, 1.0), c.a));
}
