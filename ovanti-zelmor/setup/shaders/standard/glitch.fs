/*{
  "DESCRIPTION": "Glitch: rows torn sideways, blocks swapped and colour channels split apart. The kick tears it, the highs scatter blocks.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Glitch"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "size", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "split", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0}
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
  vec2 uv = isf_FragNormCoord;
  float tick = floor(TIME * 12.0);
  float kick = music_pulse();
  float rows = mix(60.0, 12.0, size);
  float row = floor(uv.y * rows);
  float torn = step(0.75 - 0.3 * kick, hash(vec2(row, tick)));
  uv.x += torn * (hash(vec2(tick, row)) - 0.5) * (0.04 + 0.2 * kick);
  vec2 blocks = vec2(mix(24.0, 6.0, size));
  vec2 block = floor(uv * blocks);
  if (hash(block + tick * 7.0) > 0.94 - 0.4 * music_highs()) {
    vec2 other = floor(vec2(hash(block + 1.3), hash(block + 2.7)) * blocks);
    uv = (other + fract(uv * blocks)) / blocks;
  }
  vec2 apart = vec2(0.004 + 0.02 * split * (1.0 + 2.0 * kick), 0.0);
  vec4 c = picture(uv);
  c.r = picture(uv + apart).r;
  c.b = picture(uv - apart).b;
  gl_FragColor = over_picture(c);
}
