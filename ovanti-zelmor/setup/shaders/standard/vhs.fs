/*{
  "DESCRIPTION": "VHS: a worn tape. Colour bleeding sideways, a rolling tracking band, jittering lines and noise at the bottom edge. The kick knocks the tracking, the highs add snow.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Glitch"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "wear", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {}
  ]
}*/
@MUSIC@

vec3 yiq(vec3 c) { return mat3(0.299, 0.596, 0.211, 0.587, -0.274, -0.523, 0.114, -0.322, 0.312) * c; }
vec3 rgb(vec3 c) { return mat3(1.0, 1.0, 1.0, 0.956, -0.272, -1.106, 0.621, -0.647, 1.703) * c; }

void main() {
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
    return;
  }
  vec2 uv = isf_FragNormCoord;
  vec2 res = IMG_SIZE(inputImage);
  float line = floor(uv.y * res.y);
  float frame = floor(TIME * 30.0);
  uv.x += (hash(vec2(line, frame)) - 0.5) * 0.004 * wear;
  // The tracking band rolls up the picture; the kick knocks it.
  float band = fract(TIME * 0.07 + 0.3 * clamp(music_pulse(), 0.0, 1.0));
  float in_band = smoothstep(0.06, 0.0, abs(uv.y - band));
  uv.x += in_band * (hash(vec2(frame, line * 0.1)) - 0.3) * 0.05 * (0.3 + wear);
  vec3 sharp = yiq(picture(uv).rgb);
  vec3 bled = vec3(0.0);
  for (int i = 0; i < 6; i++) bled += yiq(picture(uv - vec2(float(i) * (1.0 + 3.0 * wear) / res.x, 0.0)).rgb);
  bled /= 6.0;
  vec3 c = rgb(vec3(sharp.x, bled.yz));
  c = mix(c, vec3(luma(c)), 0.2 * wear) * vec3(1.0, 0.97, 1.04);
  float bottom = step(uv.y, 0.02 + 0.04 * wear);
  float snow = hash(uv * res + frame);
  c = mix(c, vec3(snow), bottom * 0.8);
  c += (snow - 0.5) * (0.04 * wear + 0.35 * music_highs()) + in_band * 0.08;
  gl_FragColor = over_picture(vec4(clamp(c, 0.0, 1.0), 1.0));
}
