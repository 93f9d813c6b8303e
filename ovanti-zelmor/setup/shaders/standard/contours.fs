/*{
  "DESCRIPTION": "Contours: lines of equal distance from the camera drawn over the darkened picture like a map, warm near and cool far. The lines jump nearer on the kick. Uses the depth model; without it, a guess from brightness.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Depth"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "depth", "TYPE": "depth"},
    {"NAME": "lines", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "width", "TYPE": "float", "DEFAULT": 0.4, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {"TARGET": "near", "WIDTH": "$WIDTH / 4", "HEIGHT": "$HEIGHT / 4", "FLOAT": true},
    {}
  ]
}*/
@MUSIC@

@DEPTH@

void main() {
  vec2 uv = isf_FragNormCoord;
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
  } else if (PASSINDEX < 1.5) {
    gl_FragColor = vec4(near_at(uv), 0.0, 0.0, 1.0);
  } else {
    vec4 c = picture(uv);
    float n = IMG_NORM_PIXEL(near, uv).r;
    float levels = mix(4.0, 24.0, lines) * (n + 0.15 * music_pulse());
    float d = abs(fract(levels - 0.5) - 0.5) / max(fwidth(levels), 1e-4);
    float line = 1.0 - smoothstep(0.0, 1.0 + 3.0 * width, d);
    vec3 tone = mix(vec3(0.1, 0.4, 1.0), vec3(1.0, 0.45, 0.1), clamp(n, 0.0, 1.0));
    gl_FragColor = over_picture(vec4(c.rgb * 0.3 + tone * line, c.a));
  }
}
