/*
 * Resolves an image path written in a shader and decodes the file to RGBA, four bytes a pixel, top
 * row first. decode chooses by the first bytes, not the file's extension, then passes the rewound
 * file to decode_png or decode_jpeg and closes it on return. Both decoders check the size before
 * they allocate pixels, and turn their library's error jump into an error text.
 */
#include "video/image_file.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>

#include "ovanti-base/errno_text.hpp"

namespace zelmor_video::image_file {

namespace fs = std::filesystem;

namespace {

std::string too_large(std::uint32_t width, std::uint32_t height) {
  return fmt::format("{}×{} is larger than the {} a side a texture can have", width, height, MAX_SIDE);
}

// libpng reports through a longjmp; the message is kept for the answer.
struct PngRead {
  std::string error;
};

// libpng does not expect its error handler to return, so this ends in a jump to the setjmp in
// decode_png, with the message stored first.
void png_failed(png_structp png, png_const_charp message) {
  static_cast<PngRead*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}
// Warnings are dropped, so a PNG that only draws warnings still decodes.
void png_warned(png_structp, png_const_charp) {}

std::expected<Rgba, std::string> decode_png(std::FILE* file) {
  PngRead said;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &said, png_failed, png_warned);
  if (png == nullptr) return std::unexpected("out of memory");
  png_infop info = png_create_info_struct(png);
  Rgba out;
  std::vector<png_bytep> rows;
  // Everything the jump can skip lives outside this frame.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(said.error.empty() ? std::string("not a readable PNG") : said.error);
  }
  png_init_io(png, file);
  // libpng's own limit stops a header beyond it before we are asked.
  png_set_user_limits(png, MAX_SIDE, MAX_SIDE);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  // These steps bring every PNG kind to 8-bit RGBA: palettes, low-depth grey and transparency
  // chunks are expanded, 16-bit channels cut to 8, grey widened to RGB, and a missing alpha filled
  // with 0xFF. The buffer size below relies on exactly four bytes a pixel.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  rows.resize(out.height);
  // The row pointers point into out.pixels, which must not be resized until the read is over.
  for (std::uint32_t y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + std::size_t{y} * out.width * 4;
  png_read_image(png, rows.data());
  // Reads on past the pixels, so an error libpng raises in the rest of the file still fails the
  // decode.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

// libjpeg reports through a longjmp too; a warning (data that ends early,
// which it would paint grey) is a failure here.
struct JpegErrors {
  // Must stay the first member: jpeg_failed casts the pointer to this manager back to the whole
  // JpegErrors.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  std::string error;
};

void jpeg_failed(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  char words[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, words);
  errors->error = words;
  std::longjmp(errors->jump, 1);
}

void jpeg_said(j_common_ptr info, int level) {
  // A negative level marks a corrupt-data warning; levels from 0 up are trace messages and are
  // ignored.
  if (level < 0) jpeg_failed(info);
}

std::expected<Rgba, std::string> decode_jpeg(std::FILE* file) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  // This fills in the whole table, so the two handlers are replaced after it. Handlers and jump
  // target are both ready before the decompressor is created, since creating it can already fail.
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_failed;
  errors.mgr.emit_message = jpeg_said;
  Rgba out;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(errors.error);
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  if (info.image_width > MAX_SIDE || info.image_height > MAX_SIDE) {
    errors.error = too_large(info.image_width, info.image_height);
    // Takes the same way out as libjpeg's own errors, so the decompressor is destroyed there.
    std::longjmp(errors.jump, 1);
  }
  // Set after the header is read, which picks a default, and before decompression starts, which
  // fixes the row layout. This libjpeg-turbo colour space writes four bytes a pixel with opaque
  // alpha.
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline, so it serves as both the row index and the
    // loop's progress.
    JSAMPROW row = out.pixels.data() + std::size_t{info.output_scanline} * out.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// The PNG's size from its IHDR chunk, read before libpng sees the file, so
// that an over-large picture is refused in our words.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const unsigned char (&head)[24]) {
  // The first chunk's type sits at byte 12, after the 8-byte signature and a 4-byte length; width
  // and height follow at 16 and 20, high byte first, so 00 00 07 80 is 1920. Without IHDR there,
  // the verdict is left to libpng.
  if (std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
  auto be = [&](int at) {
    return (std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) |
           (std::uint32_t{head[at + 2]} << 8) | std::uint32_t{head[at + 3]};
  };
  return std::pair{be(16), be(20)};
}

}  // namespace

std::expected<fs::path, std::string> beside(const fs::path& shader, std::string_view written) {
  const fs::path relative(written);
  if (relative.empty()) return std::unexpected("no path given");
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
    return std::unexpected("an absolute path; an imported image lies in the shader's folder");
  // Whole path parts are compared: "a/../b.png" is refused even though it would stay in the
  // folder, while "a..b.png" passes.
  for (const auto& part : relative)
    if (part == "..") return std::unexpected("a path out of the shader's folder (..)");
  return shader.parent_path() / relative;
}

std::expected<Rgba, std::string> decode(const fs::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::unexpected(ovanti_base::errno_text(errno));
  unsigned char head[24] = {};
  std::size_t got = std::fread(head, 1, sizeof head, file.get());
  std::rewind(file.get());
  static constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got >= 8 && std::memcmp(head, PNG_SIGNATURE, 8) == 0) {
    // png_size reads up to byte 23, so all 24 must have come from the file and not from the zeros
    // head starts with.
    if (got < sizeof head) return std::unexpected("a PNG that ends within its header");
    if (auto size = png_size(head); size && (size->first > MAX_SIDE || size->second > MAX_SIDE))
      return std::unexpected(too_large(size->first, size->second));
    return decode_png(file.get());
  }
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return decode_jpeg(file.get());
  return std::unexpected("not a PNG or JPEG picture");
}

}  // namespace zelmor_video::image_file
