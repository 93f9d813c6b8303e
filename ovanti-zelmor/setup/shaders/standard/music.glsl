// The music, the same in every standard shader. Pass 0 keeps it in the 2 x 1
// target sig: pixel 0 holds bass, mids, highs and the slow average of the
// bass; pixel 1 the hit, the fraction of TIME it was written at, the level,
// and 1 once written. Only the fraction of TIME is kept: sig holds half
// floats, which cannot count seconds for long.
vec4 music_a() { return texelFetch(sampler2D(sig, zelmor_sampler), ivec2(0, 0), 0); }
vec4 music_b() { return texelFetch(sampler2D(sig, zelmor_sampler), ivec2(1, 0), 0); }

// The mean of 12 samples of the spectrum between two bins; y = 0.5 reads both
// channels' rows at once.
float music_band(float lo, float hi) {
  float sum = 0.0;
  for (int i = 0; i < 12; i++) {
    float bin = floor(lo + (hi + 1.0 - lo) * (float(i) + 0.5) / 12.0);
    sum += IMG_NORM_PIXEL(spectrum, vec2((bin + 0.5) / 256.0, 0.5)).r;
  }
  return sum / 12.0;
}

vec4 music_pass() {
  vec4 a = music_a();
  vec4 b = music_b();
  bool seen = b.w >= 0.5;
  float dt = seen ? clamp(fract(fract(TIME) - b.y + 1.0), 1.0 / 240.0, 0.1) : 1.0 / 60.0;
  vec3 bands = vec3(1.0 - exp(-8.0 * music_band(0.0, 2.0)), 1.0 - exp(-40.0 * music_band(4.0, 40.0)),
                    1.0 - exp(-120.0 * music_band(40.0, 160.0)));
  float slow = seen ? a.w + (1.0 - exp(-dt / 0.6)) * (bands.x - a.w) : bands.x;
  float hit = seen ? b.x * exp(-dt / 0.18) : 0.0;
  if (bands.x >= 1.25 * slow + 0.04 && hit <= 0.5) hit = 1.0;
  vec3 smoothed = seen ? mix(a.xyz, bands, 1.0 - exp(-dt / 0.06)) : bands;
  if (gl_FragCoord.x < 1.0) return vec4(smoothed, slow);
  return vec4(hit, fract(TIME), max(smoothed.x, max(smoothed.y, smoothed.z)), 1.0);
}

float music_bass() { return music_a().x * react * 2.0; }
float music_mids() { return music_a().y * react * 2.0; }
float music_highs() { return music_a().z * react * 2.0; }
float music_hit() { return music_b().x * react * 2.0; }
float music_level() { return music_b().z; }
// The kick, or the beat's own pulse while music plays; 0 in silence.
float music_pulse() {
  return max(music_b().x, exp(-6.0 * PHASE) * smoothstep(0.05, 0.2, music_level())) * react * 2.0;
}

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
vec3 hsv(float h, float s, float v) {
  vec3 k = clamp(abs(fract(h + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
  return v * mix(vec3(1.0), k, s);
}
vec4 picture(vec2 uv) { return IMG_NORM_PIXEL(inputImage, uv); }
// The effect laid over the incoming picture by amount.
vec4 over_picture(vec4 effect) { return mix(picture(isf_FragNormCoord), effect, clamp(amount, 0.0, 1.0)); }
