/*{
  "DESCRIPTION": "Bloom: the bright parts of the picture glow and spill light around them. The bass lowers how bright a part must be to glow, the kick flares the glow.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Post"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "threshold", "TYPE": "float", "DEFAULT": 0.6, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "radius", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {"TARGET": "bright", "WIDTH": "$WIDTH / 4", "HEIGHT": "$HEIGHT / 4", "FLOAT": true},
    {"TARGET": "wide", "WIDTH": "$WIDTH / 4", "HEIGHT": "$HEIGHT / 4", "FLOAT": true},
    {"TARGET": "glow", "WIDTH": "$WIDTH / 4", "HEIGHT": "$HEIGHT / 4", "FLOAT": true},
    {}
  ]
}*/
@MUSIC@

// Nine taps of a Gaussian along `step`.
vec3 blur(texture2D from, vec2 uv, vec2 step) {
  const float W[5] = float[5](0.227, 0.194, 0.122, 0.054, 0.016);
  vec3 sum = IMG_NORM_PIXEL(from, uv).rgb * W[0];
  for (int i = 1; i < 5; i++) {
    sum += IMG_NORM_PIXEL(from, uv + step * float(i)).rgb * W[i];
    sum += IMG_NORM_PIXEL(from, uv - step * float(i)).rgb * W[i];
  }
  return sum;
}

void main() {
  vec2 uv = isf_FragNormCoord;
  vec2 texel = 4.0 / IMG_SIZE(inputImage);
  float spread = mix(0.5, 3.0, radius);
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
  } else if (PASSINDEX < 1.5) {
    float t = clamp(threshold - 0.4 * music_bass(), 0.0, 0.99);
    vec3 c = picture(uv).rgb;
    float over = max(luma(c) - t, 0.0) / (1.0 - t);
    gl_FragColor = vec4(c * over, 1.0);
  } else if (PASSINDEX < 2.5) {
    gl_FragColor = vec4(blur(bright, uv, vec2(texel.x * spread, 0.0)), 1.0);
  } else if (PASSINDEX < 3.5) {
    gl_FragColor = vec4(blur(wide, uv, vec2(0.0, texel.y * spread)), 1.0);
  } else {
    vec4 c = picture(uv);
    vec3 light = IMG_NORM_PIXEL(glow, uv).rgb * (1.5 + 3.0 * music_pulse());
    gl_FragColor = over_picture(vec4(c.rgb + light, c.a));
  }
}
