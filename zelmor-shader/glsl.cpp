// The GLSL front end: glslang's C interface, behind translate::FrontEnd.

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <string>

#include "zelmor-shader/translate.hpp"

namespace zelmor_shader::translate {

namespace {

struct ShaderDelete {
  void operator()(glslang_shader_t* s) const { glslang_shader_delete(s); }
};
struct ProgramDelete {
  void operator()(glslang_program_t* p) const { glslang_program_delete(p); }
};

// The first "ERROR: <string>:<line>: <message>" of an info log; an error
// without a place ("ERROR: Linking fragment stage: …") gives no line.
std::optional<Failure> first_error(std::string_view log) {
  constexpr std::string_view mark = "ERROR: ";
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(mark)) continue;
    line.remove_prefix(mark.size());
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    // "<string>:<line>: " with both numbers
    const std::size_t colon = line.find(':');
    const std::size_t second = colon == std::string_view::npos ? colon : line.find(':', colon + 1);
    std::uint32_t number = 0;
    if (second != std::string_view::npos && second + 1 < line.size() && line[second + 1] == ' ') {
      const char* first = line.data() + colon + 1;
      const char* last = line.data() + second;
      auto [ptr, ec] = std::from_chars(first, last, number);
      const bool numbered = colon > 0 && std::all_of(line.begin(), line.begin() + colon,
                                                     [](char c) { return c >= '0' && c <= '9'; });
      if (ec == std::errc() && ptr == last && numbered) {
        return Failure{std::string(line.substr(second + 2)), number};
      }
    }
    return Failure{std::string(line), std::nullopt};
  }
  return std::nullopt;
}

class Glslang final : public FrontEnd {
 public:
  explicit Glslang(glslang_stage_t stage) : stage_(stage) { glslang_initialize_process(); }

  std::expected<Module, Failure> parse(std::string_view text) const override {
    // glslang reads a C string: a NUL inside the text would cut it short.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
      const auto line = static_cast<std::uint32_t>(
          std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1);
      return std::unexpected(Failure{"the text holds a NUL character", line});
    }
    const std::string code(text);
    const glslang_input_t input{
        .language = GLSLANG_SOURCE_GLSL,
        .stage = stage_,
        .client = GLSLANG_CLIENT_VULKAN,
        .client_version = GLSLANG_TARGET_VULKAN_1_0,
        .target_language = GLSLANG_TARGET_SPV,
        .target_language_version = GLSLANG_TARGET_SPV_1_0,
        .code = code.c_str(),
        .default_version = 100,
        .default_profile = GLSLANG_NO_PROFILE,
        .force_default_version_and_profile = 0,
        .forward_compatible = 0,
        .messages = static_cast<glslang_messages_t>(GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT),
        .resource = glslang_default_resource(),
    };
    // glslang keeps process-wide tables that its own locking does not fully
    // cover in this version; compiles are rare, so they take turns.
    std::lock_guard lock(mutex_);
    std::unique_ptr<glslang_shader_t, ShaderDelete> shader(glslang_shader_create(&input));
    if (!shader) return std::unexpected(Failure{"does not parse", std::nullopt});
    if (!glslang_shader_preprocess(shader.get(), &input) || !glslang_shader_parse(shader.get(), &input)) {
      return std::unexpected(first_error(glslang_shader_get_info_log(shader.get()))
                                 .value_or(Failure{"does not parse", std::nullopt}));
    }
    std::unique_ptr<glslang_program_t, ProgramDelete> program(glslang_program_create());
    glslang_program_add_shader(program.get(), shader.get());
    if (!glslang_program_link(program.get(), input.messages)) {
      const std::string_view log = glslang_program_get_info_log(program.get());
      // A shader without main(): no entry point, the same fault a
      // module of any language can have, worded once by the caller.
      if (log.find("Missing entry point") != std::string_view::npos) return Module{};
      return std::unexpected(first_error(log).value_or(Failure{"does not link", std::nullopt}));
    }
    glslang_spv_options_t options{};
    options.disable_optimizer = true;
    glslang_program_SPIRV_generate_with_options(program.get(), stage_, &options);
    if (const char* messages = glslang_program_SPIRV_get_messages(program.get()); messages && *messages) {
      if (auto error = first_error(messages)) return std::unexpected(*error);
    }
    Module module;
    module.words.resize(glslang_program_SPIRV_get_size(program.get()));
    glslang_program_SPIRV_get(program.get(), module.words.data());
    return module;
  }

 private:
  glslang_stage_t stage_;
  // One for every stage: glslang's tables are shared between them.
  static std::mutex mutex_;
};

}  // namespace

std::mutex Glslang::mutex_;

const FrontEnd& glsl(Stage stage) {
  static const Glslang fragment(GLSLANG_STAGE_FRAGMENT);
  static const Glslang vertex(GLSLANG_STAGE_VERTEX);
  return stage == Stage::Vertex ? vertex : fragment;
}

}  // namespace zelmor_shader::translate
