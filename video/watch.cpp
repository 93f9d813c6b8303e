#include "video/watch.hpp"


#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-rt/log.hpp"

namespace zelmor_video::engine {

namespace shader = zelmor_shader::shader;

namespace {

constexpr std::string_view WATCH_TARGET = "zelmor_video::engine";

bool dep_changed(const std::vector<Dep>& deps) {
  for (const auto& [path, then] : deps)
    if (stamp_of(path) != then) return true;
  return false;
}

std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto text = ovanti_base::read_all(path);
  if (!text) return std::unexpected(text.error().message());
  // Shader files are UTF-8; anything else is no text this look can compile.
  if (!ovanti_base::utf8::valid(*text)) return std::unexpected("it is not UTF-8 text");
  return std::move(*text);
}

}  // namespace

std::optional<Built> Watch::look(const gpu::Gpu& gpu, Programs* programs) {
  const auto now = stamp_of(path);
  // A failed build is tried again when what it imported changed, not each
  // time the images differ from what the running version imported.
  const bool deps_moved = failed ? dep_changed(tried) : dep_changed(deps);
  if (now && seen && *seen == now->time && size == now->size && !deps_moved) return std::nullopt;
  if (now) {
    seen = now->time;
    size = now->size;
  } else {
    seen.reset();
    size = 0;
  }

  // A file that cannot run is said in the log as well as in the look's
  // status, once for each change of the file.
  const auto refused = [&](ShaderError error, std::string_view where) {
    failed = true;
    ovanti_rt::log::write(ovanti_rt::log::Level::warn, WATCH_TARGET,
                          fmt::format("video: {}{} (the last good version keeps running)", where, error.shown()));
    return error;
  };
  auto read = read_text(path);
  if (!read)
    return refused(ShaderError{fmt::format("can't read {}: {}", path.string(), read.error()), std::nullopt}, "");
  if (text && *text == *read && !deps_moved && !failed) return std::nullopt;

  auto lang = shader::Lang::of(path);
  if (!lang) return refused(not_a_shader(path), "");
  KeptProgram* kept = nullptr;
  if (programs)
    if (auto at = programs->find(path); at != programs->end()) kept = &at->second;
  if (kept && kept->text == *read && !dep_changed(kept->program.deps)) {
    // A file mended back to a text that ran is said as any mend is.
    if (failed)
      ovanti_rt::log::write(ovanti_rt::log::Level::info, WATCH_TARGET,
                            fmt::format("video: {} compiled", path.string()));
    text = std::move(*read);
    failed = false;
    deps = kept->program.deps;
    tried.clear();
    return Ready::make(gpu, kept->program);
  }
  auto program = [&]() -> std::expected<Program, ShaderError> {
    // What this build imports; nothing when it stops before the images.
    tried.clear();
    auto compiled = shader::compile(*read, *lang == shader::Lang::Glsl);
    if (!compiled) return std::unexpected(compiled.error());
    return Program::build(gpu, std::move(*compiled), path, &tried);
  }();
  text = std::move(*read);
  failed = !program;
  if (!program) return refused(program.error(), path.string() + ": ");
  ovanti_rt::log::write(ovanti_rt::log::Level::info, WATCH_TARGET,
                        fmt::format("video: {} compiled", path.string()));
  if (programs) programs->insert_or_assign(path, KeptProgram{*text, *program});
  deps = program->deps;
  tried.clear();
  return Ready::make(gpu, std::move(*program));
}

}  // namespace zelmor_video::engine
