/*{
  "DESCRIPTION": "Figure over a plate: whoever is nearest the camera, cut out and put over a second picture (the output's input named plate), its edge lit by the plate's colours. The plate breathes in on the kick. Uses the depth model; without it, a guess from brightness. No plate: black behind.",
  "CREDIT": "zelmor standard shaders",
  "CATEGORIES": ["Standard", "Depth", "Composite"],
  "INPUTS": [
@INPUTS@,
    {"NAME": "plate", "TYPE": "image"},
    {"NAME": "depth", "TYPE": "depth"},
    {"NAME": "cut", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0},
    {"NAME": "soft", "TYPE": "float", "DEFAULT": 0.08, "MIN": 0.01, "MAX": 0.5},
    {"NAME": "light", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 1.0}
  ],
  "PASSES": [
@SIG@,
    {"TARGET": "near", "WIDTH": "$WIDTH / 4", "HEIGHT": "$HEIGHT / 4", "FLOAT": true},
    {}
  ]
}*/
@MUSIC@

@DEPTH@

@CUTOUT@

void main() {
  vec2 uv = isf_FragNormCoord;
  if (PASSINDEX < 0.5) {
    gl_FragColor = music_pass();
  } else if (PASSINDEX < 1.5) {
    gl_FragColor = vec4(near_at(uv), 0.0, 0.0, 1.0);
  } else {
    vec4 c = picture(uv);
    // An absent plate reads as transparent black.
    vec2 breathe = (uv - 0.5) * (1.0 - 0.08 * clamp(music_pulse(), 0.0, 1.0)) + 0.5;
    vec4 behind = IMG_NORM_PIXEL(plate, breathe);
    float m = figure(uv);
    float edge = rim(uv);
    vec3 glow = IMG_NORM_PIXEL(plate, uv + (uv - 0.5) * 0.05).rgb * edge * light * 3.0;
    gl_FragColor = over_picture(vec4(mix(behind.rgb, c.rgb, m) + glow, 1.0));
  }
}
