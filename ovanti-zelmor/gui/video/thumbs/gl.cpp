/*
 * Uploads RGBA pictures into OpenGL textures, reusing a texture when the caller passes its id and
 * making one when it passes 0. The calls need a current GL context, and an upload leaves its
 * texture bound.
 */
#include <GL/gl.h>

#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"
#include "ovanti-zelmor/gui/widgets/kit/textures.hpp"

namespace zelmor::gui::thumbs {

namespace {

class Gl final : public Textures {
 public:
  unsigned upload(unsigned texture, const Picture& p) override {
    GLuint t = texture;
    if (t == 0) {
      glGenTextures(1, &t);
      glBindTexture(GL_TEXTURE_2D, t);
      // The default minifying filter expects mipmaps, and only level 0 is filled here, so without
      // this the texture would be incomplete.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
      glBindTexture(GL_TEXTURE_2D, t);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    GLint w = 0;
    GLint h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    const auto pw = static_cast<GLsizei>(p.width);
    const auto ph = static_cast<GLsizei>(p.height);
    // A new texture measures 0 by 0 and so takes the allocating branch; an unchanged size only
    // replaces the pixels.
    if (w == pw && h == ph)
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
    else
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pw, ph, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
    kit::textures::changed(t);
    return t;
  }
  void drop(unsigned texture) override {
    const GLuint t = texture;
    glDeleteTextures(1, &t);
  }
};

}  // namespace

std::shared_ptr<Textures> gl_textures() { return std::make_shared<Gl>(); }

}  // namespace zelmor::gui::thumbs
