// Whoever is nearest: 1 inside the cut, 0 behind it, `soft` wide between.
float figure(vec2 uv) { return smoothstep(cut - soft, cut + soft, IMG_NORM_PIXEL(near, uv).r); }

// The figure's edge, 1 where the cut crosses.
float rim(vec2 uv) {
  vec2 texel = 3.0 / IMG_SIZE(inputImage);
  return clamp(abs(figure(uv + vec2(texel.x, 0.0)) - figure(uv - vec2(texel.x, 0.0))) +
                   abs(figure(uv + vec2(0.0, texel.y)) - figure(uv - vec2(0.0, texel.y))),
               0.0, 1.0);
}
