#include "zelmor-shader/header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ovanti-base/json.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-base/json_words.hpp"
#include "ovanti-base/text.hpp"
#include "zelmor-shader/size.hpp"

namespace zelmor_shader::header {

using nlohmann::json;

namespace {

// A double as the nearest 32-bit float, infinite past the largest one
// (the conversion itself is undefined out of range).
float to_f32(double d) {
  constexpr double largest = std::numeric_limits<float>::max();
  // Halfway between the largest float and the next power of two: values
  // from here on round to infinity.
  constexpr double overflow = largest + 0x1p103;
  if (std::isfinite(d) && std::fabs(d) > largest) {
    const float big =
        std::fabs(d) >= overflow ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return std::signbit(d) ? -big : big;
  }
  return static_cast<float>(d);
}

const json* element(const json* list, std::size_t i) {
  if (!list || !list->is_array() || i >= list->size()) return nullptr;
  return &(*list)[i];
}

// `min`, else the first element of `range` (for `max`, the second).
std::optional<float> end_of(const json& input, std::string_view key, std::size_t in_range) {
  if (auto v = num(get(input, key))) return v;
  return num(element(get(input, "range"), in_range));
}

TextureRef texture(TextureRef::Kind kind, const std::string& name) {
  TextureRef t;
  t.kind = kind;
  t.name = name;
  return t;
}

bool flag(const json* value) {
  const auto v = num(value);
  return v && *v != 0;
}

struct Reader {
  std::uint32_t line;
  Header out;
  bool image_declared = false;
  bool depth_declared = false;

  bool declared(std::string_view name) const {
    return std::any_of(out.params.begin(), out.params.end(),
                       [&](const ParamDecl& p) { return p.name == name; }) ||
           std::any_of(out.vectors.begin(), out.vectors.end(),
                       [&](const Vector& v) { return v.name == name; });
  }

  bool image_named(std::string_view name) const {
    return (image_declared && out.image == name) ||
           std::find(out.images.begin(), out.images.end(), name) != out.images.end();
  }

  std::expected<void, std::string> scalar(const json& input, std::string name, ParamKind kind) {
    ParamDecl p{.name = std::move(name), .kind = kind};
    if (kind == ParamKind::Float || kind == ParamKind::Int) {
      p.min = end_of(input, "min", 0).value_or(0.0f);
      p.max = end_of(input, "max", 1).value_or(1.0f);
      p.default_ = p.min;
    } else {
      p.min = 0, p.max = 1, p.default_ = 0;
    }
    if (auto d = num(get(input, "default"))) p.default_ = p.clamp(*d);
    out.params.push_back(std::move(p));
    return {};
  }

  // A colour's or a point's components: `fallback` is each one's default
  // when the header gives none; a point's ends follow its defaults.
  std::expected<void, std::string> vector(const json& input, const std::string& name,
                                          std::string_view letters, bool point) {
    const json* given = get(input, "default");
    const json* min = get(input, "min");
    const json* max = get(input, "max");
    Vector v{.name = name, .fields = {}};
    for (std::size_t i = 0; i < letters.size(); ++i) {
      std::string field = fmt::format("{}_{}", name, letters[i]);
      if (declared(field)) {
        return std::unexpected(fmt::format("input {} (line {}): {} is declared twice",
                                           ovanti_base::text::quoted(name), line, field));
      }
      const float fallback = !point && letters[i] == 'a' ? 1.0f : 0.0f;
      std::optional<float> d = given && given->is_array() ? num(element(given, i)) : num(given);
      // An infinite default would reach the shader as it is: the
      // component's own default stands in for it.
      float value = d && std::isfinite(*d) ? *d : fallback;
      ParamDecl p{.name = field, .min = 0, .max = 1, .default_ = value, .kind = ParamKind::Float};
      if (point) {
        const auto at = [&](const json* end) {
          return end && end->is_array() ? num(element(end, i)) : num(end);
        };
        p.min = at(min).value_or(std::min(value, 0.0f));
        p.max = at(max).value_or(std::max(value, 1.0f));
      }
      p.default_ = std::clamp(value, std::fmin(p.min, p.max), std::fmax(p.min, p.max));
      if (std::isnan(p.default_)) p.default_ = fallback;
      out.params.push_back(std::move(p));
      v.fields.push_back(std::move(field));
    }
    out.vectors.push_back(std::move(v));
    return {};
  }

  std::expected<void, std::string> input(const json& input) {
    if (!input.is_object())
      return std::unexpected(fmt::format("an input in the header (line {}) is not an object", line));
    const json* name_value = get(input, "name");
    if (!name_value || !name_value->is_string()) {
      return std::unexpected(fmt::format("an input in the header (line {}) has no name", line));
    }
    std::string name = name_value->get<std::string>();
    const json* type_value = get(input, "type");
    const std::string type =
        type_value && type_value->is_string() ? ovanti_base::text::lower_ascii(type_value->get<std::string>()) : "float";
    if (!identifier(name)) {
      return std::unexpected(fmt::format("input {} (line {}): not a name a shader can use",
                                         ovanti_base::text::quoted(name), line));
    }
    // Image inputs count too: a parameter named like an earlier image would
    // meet it in the generated declarations.
    if (declared(name) || (type != "image" && image_named(name))) {
      return std::unexpected(
          fmt::format("input {} (line {}) is declared twice", ovanti_base::text::quoted(name), line));
    }
    if (type == "float") return scalar(input, std::move(name), ParamKind::Float);
    if (type == "int" || type == "long") return scalar(input, std::move(name), ParamKind::Int);
    if (type == "bool") return scalar(input, std::move(name), ParamKind::Bool);
    if (type == "event") return scalar(input, std::move(name), ParamKind::Event);
    if (type == "color") return vector(input, name, "rgba", false);
    if (type == "point2d") return vector(input, name, "xy", true);
    if (type == "image") {
      if (image_named(name)) {
        return std::unexpected(
            fmt::format("input {} (line {}) is declared twice", ovanti_base::text::quoted(name), line));
      }
      if (!image_declared) {
        out.image = std::move(name);
        image_declared = true;
      } else {
        out.images.push_back(std::move(name));
      }
      return {};
    }
    if (type == "audio" || type == "audiofft") {
      AudioDecl a{.name = std::move(name), .max = std::nullopt, .fft = type == "audiofft"};
      if (auto w = end_of(input, "max", 1); w && std::isfinite(*w) && *w >= 1) {
        a.max =
            *w >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(*w);
      }
      out.audio.push_back(std::move(a));
      return {};
    }
    if (type == "depth" && !depth_declared) {
      out.depth = std::move(name);
      depth_declared = true;
      return {};
    }
    out.unknown.push_back(fmt::format("{} ({})", name, type));
    return {};
  }

  std::expected<void, std::string> pass(const json& value) {
    if (!value.is_object())
      return std::unexpected(fmt::format("a pass in the header (line {}) is not an object", line));
    Pass p;
    if (const json* t = get(value, "target");
        t && t->is_string() && !t->get_ref<const std::string&>().empty()) {
      p.target = t->get<std::string>();
    }
    p.persistent = flag(get(value, "persistent"));
    p.float_ = flag(get(value, "float"));
    p.width = text(get(value, "width"));
    p.height = text(get(value, "height"));
    out.passes.push_back(std::move(p));
    return {};
  }

  std::expected<void, std::string> imported(const json& value) {
    const std::string missing =
        fmt::format("an imported image in the header (line {}) has no name or path", line);
    if (value.is_array()) {
      for (const json& item : value) {
        const json* name = item.is_object() ? get(item, "name") : nullptr;
        const json* path = item.is_object() ? get(item, "path") : nullptr;
        if (!name || !name->is_string() || !path || !path->is_string()) return std::unexpected(missing);
        out.imported.push_back({name->get<std::string>(), path->get<std::string>()});
      }
      return {};
    }
    for (const auto& [name, item] : value.items()) {
      const json* path = item.is_object() ? get(item, "path") : nullptr;
      if (!path || !path->is_string()) return std::unexpected(missing);
      out.imported.push_back({name, path->get<std::string>()});
    }
    return {};
  }

  // Every name past the first image becomes a texture binding: each must be
  // usable, none may meet another name, and at most eight fit.
  std::expected<void, std::string> texture_names() {
    std::vector<std::string> taken{out.image};
    for (const ParamDecl& p : out.params) taken.push_back(p.name);
    for (const Vector& v : out.vectors) taken.push_back(v.name);
    std::size_t count = 0;
    for (const TextureRef& t : out.textures()) {
      if (!identifier(t.name)) {
        return std::unexpected(fmt::format("{} (line {}): not a name a shader can use",
                                           ovanti_base::text::quoted(t.name), line));
      }
      if (std::find(taken.begin(), taken.end(), t.name) != taken.end()) {
        return std::unexpected(
            fmt::format("{} (line {}) is declared twice", ovanti_base::text::quoted(t.name), line));
      }
      taken.push_back(t.name);
      ++count;
    }
    if (count > MAX_TEXTURES) {
      return std::unexpected(fmt::format(
          "the header (line {}) names {} buffers, images and audio inputs past its first image: {} at most",
          line, count, MAX_TEXTURES));
    }
    return {};
  }

  std::expected<void, std::string> sizes() const {
    const std::vector<std::string> names = out.param_names();
    for (const Pass& p : out.passes) {
      for (const auto& expression : {p.width, p.height}) {
        if (!expression) continue;
        if (auto e = size::Expr::parse(*expression, names); !e) {
          return std::unexpected(fmt::format("a pass's size (line {}), {}: {}", line,
                                             ovanti_base::text::quoted(*expression), e.error()));
        }
      }
    }
    return {};
  }

  std::expected<void, std::string> read(const json& root) {
    if (!root.is_object()) return std::unexpected(fmt::format("the header (line {}) is not an object", line));
    const json* described = get(root, "name");
    if (!described) described = get(root, "description");
    if (described && described->is_string()) out.description = described->get<std::string>();

    if (const json* inputs = get(root, "inputs")) {
      if (!inputs->is_array())
        return std::unexpected(fmt::format("the header's inputs (line {}) are not a list", line));
      for (const json& i : *inputs) {
        if (auto r = input(i); !r) return r;
      }
    }
    if (const json* passes = get(root, "passes")) {
      if (!passes->is_array())
        return std::unexpected(fmt::format("the header's passes (line {}) are not a list", line));
      for (const json& p : *passes) {
        if (auto r = pass(p); !r) return r;
      }
    }
    if (const json* images = get(root, "imported")) {
      if (!images->is_array() && !images->is_object()) {
        return std::unexpected(
            fmt::format("the header's imported images (line {}) are not an object or a list", line));
      }
      if (auto r = imported(*images); !r) return r;
    }
    if (auto r = texture_names(); !r) return r;
    return sizes();
  }
};

}  // namespace

float ParamDecl::clamp(float v) const {
  if (!std::isfinite(v)) return default_;
  return std::clamp(v, std::fmin(min, max), std::fmax(min, max));
}

float ParamDecl::scale(float x) const {
  x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
  switch (kind) {
    case ParamKind::Float:
      return min + x * (max - min);
    case ParamKind::Int:
      return std::round(min + x * (max - min));
    case ParamKind::Bool:
    case ParamKind::Event:
      return x >= 0.5f ? 1.0f : 0.0f;
  }
  return 0;
}

float ParamDecl::unscale(float v) const {
  const float span = max - min;
  if (!(std::fabs(span) >= 0x1p-23f)) return 0;
  const float x = (v - min) / span;
  return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
}

std::uint32_t AudioDecl::width() const {
  std::uint32_t w = fft ? 256 : 512;
  if (max) w = std::min(w, *max);
  return std::max<std::uint32_t>(w, 1);
}

std::uint32_t Header::pass_count() const {
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(passes.size()), 1);
}

std::vector<std::string> Header::image_inputs() const {
  std::vector<std::string> names{image};
  names.insert(names.end(), images.begin(), images.end());
  return names;
}

std::vector<TextureRef> Header::textures() const {
  std::vector<TextureRef> out;
  std::vector<std::string_view> targets;
  for (const Pass& p : passes) {
    if (!p.target || std::find(targets.begin(), targets.end(), *p.target) != targets.end()) continue;
    targets.push_back(*p.target);
    out.push_back(texture(TextureRef::Kind::Buffer, *p.target));
  }
  for (const Imported& i : imported) {
    out.push_back(texture(TextureRef::Kind::Imported, i.name));
    out.back().imported = i;
  }
  for (const AudioDecl& a : audio) {
    out.push_back(texture(TextureRef::Kind::Audio, a.name));
    out.back().audio = a;
  }
  if (depth) out.push_back(texture(TextureRef::Kind::Depth, *depth));
  for (const std::string& i : images) out.push_back(texture(TextureRef::Kind::Image, i));
  return out;
}

std::vector<std::string> Header::param_names() const {
  std::vector<std::string> names;
  names.reserve(params.size());
  for (const ParamDecl& p : params) names.push_back(p.name);
  return names;
}

std::optional<std::pair<std::uint32_t, std::string_view>> raw(std::string_view file) {
  const std::string_view trimmed = ovanti_base::text::trim_white_space(file);
  if (trimmed.empty()) return std::nullopt;
  const auto open = static_cast<std::size_t>(trimmed.data() - file.data());
  if (!file.substr(open).starts_with("/*")) return std::nullopt;
  const std::size_t close = file.find("*/", open + 2);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside =
      ovanti_base::text::trim_white_space(file.substr(open + 2, close - open - 2));
  if (!inside.starts_with('{')) return std::nullopt;
  const auto line = static_cast<std::uint32_t>(
      std::count(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(open), '\n') + 1);
  return std::pair{line, inside};
}

const json* get(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (ovanti_base::text::equal_ignoring_ascii_case(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::optional<float> num(const json* value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case json::value_t::number_unsigned:
      return static_cast<float>(value->get<std::uint64_t>());
    case json::value_t::number_integer:
      return static_cast<float>(value->get<std::int64_t>());
    case json::value_t::number_float:
      return to_f32(value->get<double>());
    case json::value_t::boolean:
      return value->get<bool>() ? 1.0f : 0.0f;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> text(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

bool identifier(std::string_view name) {
  if (name.empty() || name.starts_with("zelmor")) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::expected<Header, std::string> parse(std::string_view file) {
  const auto found = raw(file);
  if (!found) return Header{};
  const auto [line, text] = *found;
  auto read = ovanti_base::read_json(text);
  if (!read)
    return std::unexpected(fmt::format("the header (line {}) is not JSON: {}", line, read.error().message()));
  const json root = std::move(*read);
  Reader reader{.line = line, .out = {}};
  if (auto r = reader.read(root); !r) return std::unexpected(r.error());
  return std::move(reader.out);
}

}  // namespace zelmor_shader::header
