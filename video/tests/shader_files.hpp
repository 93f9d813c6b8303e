// Shader files and pictures in a temporary folder for the engine's tests,
// and the engine's log lines as the tests hear them.
#pragma once

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ovanti-rt/log.hpp"

namespace zelmor_video::test_support {

namespace fs = std::filesystem;

// The lines the engine logged, process-wide.
struct Heard {
  std::mutex lock;
  std::vector<std::string> lines;
  static Heard& get() {
    static Heard heard;
    return heard;
  }
  static void sink(ovanti_rt::log::Level level, std::string_view target, std::string_view line) {
    auto& heard = get();
    std::lock_guard held(heard.lock);
    heard.lines.push_back(std::string(level == ovanti_rt::log::Level::warn ? "warn " : "info ") +
                          std::string(target) + " " + std::string(line));
  }
  // What was said since the last call.
  static std::vector<std::string> take() {
    auto& heard = get();
    std::lock_guard held(heard.lock);
    return std::exchange(heard.lines, {});
  }
};

inline constexpr const char* GOOD = "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage); }\n";
inline constexpr const char* BROKEN = "void main() { gl_FragColor = nope; }\n";

class Folder {
 public:
  Folder() {
    root_ = fs::temp_directory_path() /
            ("zelmor-video-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::create_directories(root_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

  // Writes the file and moves its time on, so that a look sees the save
  // even within the file system's time resolution.
  fs::path write(const std::string& name, std::string_view text) const {
    auto path = root_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    bump(path);
    return path;
  }
  static void bump(const fs::path& path) {
    static auto when = fs::file_time_type::clock::now();
    when += std::chrono::seconds(1);
    fs::last_write_time(path, when);
  }

  // A width × height PNG of one colour.
  fs::path png(const std::string& name, std::uint32_t width, std::uint32_t height,
               std::array<std::uint8_t, 4> rgba) const {
    auto path = root_ / name;
    fs::create_directories(path.parent_path());
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
    bump(path);
    return path;
  }

  // A JPEG's bytes, grey, width × height.
  static std::vector<std::uint8_t> jpeg(std::uint32_t width, std::uint32_t height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(width * 3, 128);
    while (info.next_scanline < height) {
      JSAMPROW p = row.data();
      jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
  }

  fs::path bytes(const std::string& name, const std::vector<std::uint8_t>& data) const {
    return write(name, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path root_;
};

// A PNG that is only its signature and a header claiming width × height.
inline std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  for (std::uint8_t b : {8, 6, 0, 0, 0}) out.push_back(b);
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 12; i < out.size(); ++i) {
    crc ^= out[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  crc ^= 0xFFFFFFFFU;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  return out;
}

}  // namespace zelmor_video::test_support
