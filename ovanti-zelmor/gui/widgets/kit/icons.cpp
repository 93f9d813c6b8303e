/*
 * Draws SVG pictures into pixels with librsvg and cairo, and paints them as GL textures. `icon`
 * works out the size in framebuffer pixels and looks for a texture of that kind and size in the
 * current context's state. On a miss `raster` makes the image, which is uploaded at once and kept
 * for later frames. The GL context must therefore be current whenever an icon is painted.
 */
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"

// Must come before the GL header, which declares the newer entry points only when it is set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <array>
#include <cmath>
#include <limits>

#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::kit::kind {

namespace {

// Strokes are white so that the tint, multiplied in when the texture is drawn, gives the final
// colour.
#define ZELMOR_ICON(body)                                                                                        \
  "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24' viewBox='0 0 24 24' fill='none' "              \
  "stroke='#ffffff' stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>" body "</svg>"

// Indexed by the enum's value, so the order must follow `Kind`; a picture out of place shows under
// another kind.
constexpr std::array<std::string_view, 20> kPictures = {
    // Interface
    ZELMOR_ICON("<rect x='2' y='7' width='20' height='10' rx='2'/><circle cx='7' cy='12' r='1.5'/>"
                "<circle cx='12' cy='12' r='1.5'/><path d='M18 10v4'/>"),
    // Mic
    ZELMOR_ICON("<rect x='9' y='2' width='6' height='11' rx='3'/><path d='M5 11a7 7 0 0 0 14 0'/>"
                "<path d='M12 18v4'/><path d='M8 22h8'/>"),
    // App
    ZELMOR_ICON("<rect x='3' y='4' width='18' height='16' rx='2'/><path d='M3 9h18'/>"
                "<circle cx='6.5' cy='6.5' r='0.5'/><circle cx='9.5' cy='6.5' r='0.5'/>"),
    // Network
    ZELMOR_ICON("<circle cx='12' cy='12' r='9'/><ellipse cx='12' cy='12' rx='4' ry='9'/><path d='M3 12h18'/>"),
    // Replay
    ZELMOR_ICON("<path d='M3 12a9 9 0 1 0 3-6.7'/><path d='M3 3v5h5'/><path d='M10 9l5 3-5 3z'/>"),
    // Camera
    ZELMOR_ICON("<rect x='2' y='6' width='14' height='12' rx='2'/><path d='M16 10l6-3v10l-6-3'/>"),
    // Screen
    ZELMOR_ICON("<rect x='2' y='3' width='20' height='14' rx='2'/><path d='M12 17v4'/><path d='M8 21h8'/>"),
    // Midi
    ZELMOR_ICON("<rect x='2' y='5' width='20' height='14' rx='2'/><path d='M7 12v7M12 12v7M17 12v7'/>"
                "<path d='M9.5 5v7M14.5 5v7' stroke-width='3.2'/>"),
    // Osc
    ZELMOR_ICON("<circle cx='12' cy='12' r='1.5'/><path d='M8.5 8.5a5 5 0 0 0 0 7M15.5 8.5a5 5 0 0 1 0 7'/>"
                "<path d='M5.5 5.5a9 9 0 0 0 0 13M18.5 5.5a9 9 0 0 1 0 13'/>"),
    // Gamepad
    ZELMOR_ICON("<rect x='2' y='6' width='20' height='12' rx='6'/><path d='M7 10v4M5 12h4'/>"
                "<circle cx='15.5' cy='11' r='0.6' stroke-width='2.6'/><circle cx='18' cy='13.5' r='0.6' stroke-width='2.6'/>"),
    // Speakers
    ZELMOR_ICON("<rect x='5' y='2' width='14' height='20' rx='2'/><circle cx='12' cy='14' r='4'/>"
                "<circle cx='12' cy='6.5' r='0.6' stroke-width='2.6'/>"),
    // Phones
    ZELMOR_ICON("<path d='M3 16v-4a9 9 0 0 1 18 0v4'/><rect x='2' y='14' width='5' height='7' rx='2'/>"
                "<rect x='17' y='14' width='5' height='7' rx='2'/>"),
    // Mix
    ZELMOR_ICON("<path d='M18 4H6l6 8-6 8h12'/>"),
    // Control
    ZELMOR_ICON("<circle cx='12' cy='14' r='7'/><path d='M12 14l3-4'/><path d='M7 4l1 2M17 4l-1 2'/>"),
    // Lights
    ZELMOR_ICON("<rect x='3' y='3' width='8' height='8' rx='2'/><rect x='13' y='3' width='8' height='8' rx='2'/>"
                "<rect x='3' y='13' width='8' height='8' rx='2'/><rect x='13' y='13' width='8' height='8' rx='2'/>"),
    // Player
    ZELMOR_ICON("<circle cx='12' cy='8' r='4'/><path d='M4 21a8 8 0 0 1 16 0'/>"),
    // Inputs
    ZELMOR_ICON("<path d='M3 14v5a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-5'/><path d='M12 3v12'/><path d='M7 10l5 5 5-5'/>"),
    // Outputs
    ZELMOR_ICON("<path d='M3 14v5a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-5'/><path d='M12 15V3'/><path d='M7 8l5-5 5 5'/>"),
    // Routing
    ZELMOR_ICON("<path d='M3 6c9 0 9 12 18 12'/><path d='M3 18c9 0 9-12 18-12'/>"),
    // Vibe
    ZELMOR_ICON("<path d='M10 2l2 6 6 2-6 2-2 6-2-6-6-2 6-2z' stroke-width='1.6'/>"
                "<path d='M18 15l1 2.5 2.5 1-2.5 1-1 2.5-1-2.5-2.5-1 2.5-1z' stroke-width='1.6'/>"),
};

#undef ZELMOR_ICON

}  // namespace

// The remainder keeps any value inside the table: 21 wraps to 1, the Mic picture.
std::string_view svg(Kind kind) { return kPictures[static_cast<std::size_t>(kind) % kPictures.size()]; }

// Renders to a cairo surface, then copies it out as tightly packed RGBA. Each way out releases the
// handle, surface and error made so far.
ovanti_base::Result<Image> raster(Kind kind, std::uint32_t pixels) {
  const std::string_view text = svg(kind);
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  if (handle == nullptr) {
    std::string why = error != nullptr ? error->message : "bad picture";
    if (error != nullptr) g_error_free(error);
    return ovanti_base::fail(why);
  }
  // Capped so that the conversion to int cannot overflow. The uncapped `pixels` is tested next, so
  // a larger request fails instead of coming back smaller.
  const int side = static_cast<int>(std::min<std::uint32_t>(pixels, 1U << 14));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  if (pixels == 0 || pixels > (1U << 14) || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    return ovanti_base::fail("bad size");
  }
  cairo_t* cr = cairo_create(surface);
  // The document is scaled to fill this viewport, so its 24 units span the whole side.
  const RsvgRectangle viewport{0, 0, static_cast<double>(side), static_cast<double>(side)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error) != 0;
  cairo_destroy(cr);
  g_object_unref(handle);
  if (!drawn) {
    std::string why = error != nullptr ? error->message : "bad picture";
    if (error != nullptr) g_error_free(error);
    cairo_surface_destroy(surface);
    return ovanti_base::fail(why);
  }
  // Drawing still pending must reach memory before the pixels are read directly.
  cairo_surface_flush(surface);
  Image image{pixels, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  // Cairo may pad its rows, so each one is found by stride, while the output has none.
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < side; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < side; ++x) {
      // Cairo stores each pixel as one native-endian word with alpha on top, so shifts find the
      // channels on either byte order.
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      // Cairo's colours are premultiplied; this divides the alpha back out, rounding to nearest.
      // With a = 128, c = 64 gives (16320 + 64) / 128 = 128. Zero alpha gives 0, avoiding the
      // division.
      const auto un = [a](unsigned c) { return a == 0 ? 0U : std::min(255U, (c * 255 + a / 2) / a); };
      std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      out[0] = static_cast<std::uint8_t>(un((p >> 16) & 0xFF));
      out[1] = static_cast<std::uint8_t>(un((p >> 8) & 0xFF));
      out[2] = static_cast<std::uint8_t>(un(p & 0xFF));
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

// 16 points at a scale of 1.25 give 20 pixels.
std::uint32_t pixels(float size, float ppp) {
  const double p = std::round(static_cast<double>(size) * ppp);
  // Written as a negation so that NaN also ends up as 1, along with zero and negative sizes.
  if (!(p >= 1)) return 1;
  // Converting a double beyond the integer's range is undefined, so it stops at the maximum.
  if (p >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(p);
}

void icon(ImDrawList* painter, Kind kind, Rgba tint, Point centre, float size) {
  const ImGuiIO& io = ImGui::GetIO();
  // Textures need the renderer: a context without one draws no icons.
  if (io.BackendRendererName == nullptr) return;
  // The horizontal scale serves both axes; an unset one counts as 1.
  const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1;
  const std::uint32_t px = pixels(size, ppp);
  auto& icons = detail::here().icons;
  // The tint is left out of the key, so one texture serves every colour, while each pixel size
  // gets its own.
  const auto key = std::make_pair(static_cast<std::uint8_t>(kind), px);
  auto found = icons.find(key);
  if (found == icons.end()) {
    auto image = raster(kind, px);
    // Not drawn this frame; the next tries again.
    if (!image) return;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // No name was made, so nothing is stored and a later call starts over.
    if (texture == 0) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Without clamping, filtering at the border could blend in the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Zero means rows as long as the image is wide, as `raster` packs them; a value left by other
    // GL code would skew the picture.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const auto side = static_cast<GLsizei>(image->size);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, image->rgba.data());
    found = icons.emplace(key, texture).first;
  }
  // Back from whole pixels, so one texel covers one pixel: 15 points at scale 1.5 round to 23
  // pixels, drawn 15.33 points wide.
  const float points = static_cast<float>(px) / ppp;
  // Moves the corner onto a whole pixel, or filtering would blur the strokes. At scale 2, 10.3
  // becomes 10.5.
  const auto snap = [ppp](float v) { return std::round(v * ppp) / ppp; };
  const ImVec2 min(snap(centre.x - points / 2), snap(centre.y - points / 2));
  painter->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(found->second)), min,
                    ImVec2(min.x + points, min.y + points), ImVec2(0, 0), ImVec2(1, 1), detail::colour(tint));
}

}  // namespace zelmor::gui::kit::kind
