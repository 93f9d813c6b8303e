/*{
  "DESCRIPTION": "Liquid: the picture seen through slow, folding water. The bass deepens the folds, the mids stir them.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Distort"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "scale", "TYPE": "float", "DEFAULT": 0.4, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "strength", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {"TARGET": "field", "WIDTH": "$WIDTH / 4", "HEIGHT": "$HEIGHT / 4", "FLOAT": true},
    {}
  ]
}*/
@MUSIC@

float noise(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  f = f * f * (3.0 - 2.0 * f);
  return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), f.x), mix(hash(i + vec2(0.0, 1.0)), hash(i + 1.0), f.x), f.y);
}

void main() {
  vec2 uv = isf_FragNormCoord;
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
  } else if (PASSINDEX < 1.5) {
    // The water's slope: a folded noise that drifts, faster when the mids stir it.
    vec2 p = uv * mix(2.0, 10.0, scale);
    float t = TIME * (0.2 + 0.4 * music_mids());
    vec2 warp = vec2(noise(p + t), noise(p - t + 5.2));
    vec2 flow = vec2(noise(p + 3.0 * warp + vec2(1.7, 9.2) + t), noise(p + 3.0 * warp + vec2(8.3, 2.8) - t));
    gl_FragColor = vec4(flow * 2.0 - 1.0, 0.0, 1.0);
  } else {
    vec2 flow = IMG_NORM_PIXEL(field, uv).xy;
    float depth_of_folds = strength * (0.05 + 0.08 * music_bass());
    gl_FragColor = over_picture(picture(clamp(uv + flow * depth_of_folds, 0.0, 1.0)));
  }
}
