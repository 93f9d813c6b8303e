/*{
  "DESCRIPTION": "Sparks: embers rising from the bright parts of the picture and drifting up. The kick sets them flaring, the highs make them twinkle.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Particles"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "density", "TYPE": "float", "DEFAULT": 0.4, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "size", "TYPE": "float", "DEFAULT": 0.4, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "tint", "TYPE": "float", "DEFAULT": 0.07, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {"TARGET": "embers", "WIDTH": "$WIDTH / 2", "HEIGHT": "$HEIGHT / 2", "FLOAT": true},
    {}
  ]
}*/
@MUSIC@

// The embers at a point: one candidate per cell of a grid that rises with
// time; a candidate lives when its cell is drawn and the picture is bright
// where it set off from.
vec3 embers_at(vec2 uv) {
  const float CELLS = 12.0;
  vec2 res = IMG_SIZE(inputImage);
  vec2 aspect = vec2(res.x / res.y, 1.0);
  vec3 sum = vec3(0.0);
  for (int layer = 0; layer < 2; layer++) {
    float speed = 0.08 + 0.05 * float(layer);
    vec2 q = uv * aspect * CELLS;
    q.y -= TIME * speed * CELLS;
    for (int y = -1; y <= 1; y++)
      for (int x = -1; x <= 1; x++) {
        vec2 cell = floor(q) + vec2(x, y) + float(layer) * 17.0;
        if (hash(cell) > density) continue;
        vec2 at = cell - float(layer) * 17.0 + vec2(hash(cell + 0.3), hash(cell + 0.7));
        at.x += 0.6 * sin(TIME * 1.3 + hash(cell) * 6.28);
        float d = length(q - at);
        float rise = fract(hash(cell + 4.1) + TIME * 0.3);
        vec2 from = (at + vec2(0.0, TIME * speed * CELLS)) / CELLS / aspect - vec2(0.0, rise * 0.25);
        float heat = smoothstep(0.35, 0.8, luma(picture(clamp(from, 0.0, 1.0)).rgb)) * (1.0 - rise);
        float twinkle = 1.0 + music_highs() * sin(TIME * 40.0 + hash(cell) * 60.0);
        float r = mix(0.15, 0.5, size);
        float glow = smoothstep(r, 0.0, d) + 0.3 * smoothstep(2.5 * r, 0.0, d);
        sum += hsv(tint + 0.05 * hash(cell), 0.85, 1.0) * heat * twinkle * glow;
      }
  }
  return sum * 1.5 * (1.0 + 3.0 * music_pulse());
}

void main() {
  vec2 uv = isf_FragNormCoord;
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
  } else if (PASSINDEX < 1.5) {
    gl_FragColor = vec4(embers_at(uv), 1.0);
  } else {
    vec4 c = picture(uv);
    gl_FragColor = over_picture(vec4(c.rgb + IMG_NORM_PIXEL(embers, uv).rgb, c.a));
  }
}
