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

// How near the camera a point is, 1 nearest: the depth model's map, or while
// it is not ready a guess from brightness, smoothed.
float nearness(vec2 uv) {
  vec2 texel = 2.0 / IMG_SIZE(inputImage);
  float sum = 0.0;
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      vec2 p = uv + vec2(x, y) * texel;
      sum += DEPTH_READY > 0.5 ? IMG_NORM_PIXEL(depth, p).r : luma(picture(p).rgb);
    }
  return sum / 9.0;
}

float figure(vec2 uv) { return smoothstep(cut - soft, cut + soft, IMG_NORM_PIXEL(near, uv).r); }

void main() {
  vec2 uv = isf_FragNormCoord;
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
  } else if (PASSINDEX < 1.5) {
    gl_FragColor = vec4(nearness(uv), 0.0, 0.0, 1.0);
  } else {
    vec4 c = picture(uv);
    vec2 texel = 3.0 / IMG_SIZE(inputImage);
    float m = figure(uv);
    float rim = clamp(abs(figure(uv + vec2(texel.x, 0.0)) - figure(uv - vec2(texel.x, 0.0))) +
                          abs(figure(uv + vec2(0.0, texel.y)) - figure(uv - vec2(0.0, texel.y))),
                      0.0, 1.0);
    vec3 room = vec3(luma(c.rgb) * 0.6) * vec3(0.8, 0.9, 1.1);
    vec3 lit = hsv(tint, 0.7, 1.0) * rim * (1.0 + 3.0 * music_pulse());
    gl_FragColor = over_picture(vec4(mix(room, c.rgb, m) + lit, c.a));
  }
}
