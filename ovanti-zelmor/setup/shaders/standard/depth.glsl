// How near the camera a point is, 1 nearest: the depth model's map, or while
// it is not ready a guess from brightness, smoothed.
float near_at(vec2 uv) {
  vec2 texel = 2.0 / IMG_SIZE(inputImage);
  float sum = 0.0;
  for (int y = -1; y <= 1; y++)
    for (int x = -1; x <= 1; x++) {
      vec2 p = uv + vec2(x, y) * texel;
      sum += DEPTH_READY > 0.5 ? IMG_NORM_PIXEL(depth, p).r : luma(picture(p).rgb);
    }
  return sum / 9.0;
}
