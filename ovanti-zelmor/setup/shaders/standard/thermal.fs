/*{
  "DESCRIPTION": "Thermal: a heat camera's ironbow palette. Heat is nearness (the depth model) mixed with brightness; the kick warms everything, the highs shimmer.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Colour", "Depth"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "depth", "TYPE": "depth"},
    {"NAME": "nearness", "TYPE": "float", "DEFAULT": 0.6, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {"TARGET": "near", "WIDTH": "$WIDTH / 4", "HEIGHT": "$HEIGHT / 4", "FLOAT": true},
    {}
  ]
}*/
@MUSIC@

@DEPTH@

vec3 ironbow(float t) {
  t = clamp(t, 0.0, 1.0);
  vec3 c = mix(vec3(0.0, 0.0, 0.05), vec3(0.3, 0.0, 0.5), smoothstep(0.0, 0.25, t));
  c = mix(c, vec3(0.85, 0.1, 0.25), smoothstep(0.2, 0.5, t));
  c = mix(c, vec3(1.0, 0.55, 0.0), smoothstep(0.45, 0.75, t));
  c = mix(c, vec3(1.0, 0.95, 0.4), smoothstep(0.7, 0.9, t));
  return mix(c, vec3(1.0), smoothstep(0.9, 1.0, t));
}

void main() {
  vec2 uv = isf_FragNormCoord;
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
  } else if (PASSINDEX < 1.5) {
    gl_FragColor = vec4(near_at(uv), 0.0, 0.0, 1.0);
  } else {
    vec2 wobble = vec2(0.0, sin(uv.x * 80.0 + TIME * 20.0)) * 0.002 * music_highs();
    vec4 c = picture(uv + wobble);
    float heat = mix(luma(c.rgb), IMG_NORM_PIXEL(near, uv + wobble).r, nearness);
    heat += 0.2 * music_pulse() + 0.04 * music_highs() * (hash(uv * 512.0 + floor(TIME * 30.0)) - 0.5);
    gl_FragColor = over_picture(vec4(ironbow(heat), c.a));
  }
}
