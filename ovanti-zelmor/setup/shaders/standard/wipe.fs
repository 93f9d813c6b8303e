/*{
  "DESCRIPTION": "Beat wipe: a second picture (the output's input named plate) wipes in on every kick, through bars, a circle or a diagonal, and slides back out across the beat, a lit seam on its edge. rest is how much of the plate shows between kicks. No plate: black.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Composite"],
  "INPUTS": [
    {"NAME": "inputImage", "TYPE": "image"},
    {"NAME": "plate", "TYPE": "image"},
    {"NAME": "spectrum", "TYPE": "audioFFT"},
    {"NAME": "amount", "TYPE": "float", "DEFAULT": 1.0, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "react", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "shape", "TYPE": "float", "DEFAULT": 0.0, "MIN": 0.0, "MAX": 2.0},
    {"NAME": "soft", "TYPE": "float", "DEFAULT": 0.2, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "rest", "TYPE": "float", "DEFAULT": 0.0, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {}
  ]
}*/
@MUSIC@

// Where a point lies along the wipe, 0 first covered and 1 last: across bars,
// out from the centre, or along the diagonal.
float wipe_order(vec2 uv, float s) {
  float bars = fract(uv.x * 6.0);
  float circle = length((uv - 0.5) * vec2(1.3, 1.0)) / 0.85;
  float diagonal = (uv.x + uv.y) * 0.5;
  return s < 0.5 ? bars : (s < 1.5 ? circle : diagonal);
}

void main() {
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
    return;
  }
  vec2 uv = isf_FragNormCoord;
  float cover = max(rest, clamp(music_pulse(), 0.0, 1.0));
  float f = wipe_order(uv, shape);
  float edge = 0.005 + 0.1 * soft;
  // Past both ends the wipe is whole: nothing of the plate, or all of it.
  float m = cover <= 0.0 ? 0.0 : (cover >= 1.0 ? 1.0 : smoothstep(cover + edge, cover - edge, f));
  float seam = cover > 0.0 && cover < 1.0 ? exp(-pow((f - cover) / (edge + 0.005), 2.0)) : 0.0;
  vec4 c = picture(uv);
  vec4 behind = IMG_NORM_PIXEL(plate, uv);
  gl_FragColor = over_picture(vec4(mix(c.rgb, behind.rgb, m) + seam * vec3(1.0, 0.95, 0.85), 1.0));
}
