// The shader stack clipboard: a mix's stack copied into its folder and
// pasted onto another mix, in this vibe or one run later.
#include "ovanti-zelmor/control_plane/plane/stack_clip.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-serial/define.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/config/typed.hpp"
#include "ovanti-zelmor/setup/rename/rename.hpp"
#include "ovanti-zelmor/setup/shaders/edit.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::plane::stack {
using namespace ovanti_serial::declare;

constexpr auto describe(type<Row>) {
  // The file's order: the controller with its model, then the row itself.
  return record<Row>(
      "StackRow", "A mapping row that plays the copied mix.",
      field("controller", &Row::controller, "The controller."),
      field("model", &Row::model, "The controller's model.").defaulted(),
      field("control", &Row::control, "The control."), field("action", &Row::action, "The action's text."),
      field("response", &Row::response, "How the control drives the action.").defaulted().omit_if_absent(),
      field("range", &Row::range, "The part of the action's range the control covers.")
          .defaulted()
          .omit_if_absent(),
      field("relative", &Row::relative, "The steps' encoding of a relative control.")
          .defaulted()
          .omit_if_absent(),
      field("curve", &Row::curve, "How the control's travel bends.").defaulted().omit_if_absent());
}
OVANTI_DEFINE(Row)

constexpr auto describe(type<Look>) {
  return record<Look>(
      "StackLook", "A look of the copied mix.", field("name", &Look::name, "The look's name."),
      field("file", &Look::file,
            "Its shader file: shaders/<name> for the stack's copy, else where the file was."),
      field("amount", &Look::amount, "How much of it shows, 0..1.").defaulted().omit_if_default(),
      field("bind", &Look::bind, "Its image inputs: input name to what it reads.")
          .defaulted()
          .omit_if_empty(),
      field("param", &Look::param, "Its parameter settings.").defaulted().omit_if_empty());
}
OVANTI_DEFINE(Look)

constexpr auto describe(type<Stack>) {
  return record<Stack>(
      "Stack", "A video mix's stack on the clipboard.",
      field("format", &Stack::format, "The stack's format."),
      field("vibe", &Stack::vibe, "The vibe it was copied from."),
      field("mix", &Stack::mix, "The video mix it was copied from."),
      field("heard", &Stack::audio, "The audio mix the copied mix heard.").defaulted(),
      field("look", &Stack::looks, "Its looks in chain order.").defaulted().omit_if_empty(),
      field("map", &Stack::rows, "The mapping rows that play them.").defaulted().omit_if_empty());
}
OVANTI_DEFINE(Stack)

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
// The stack is written in its keys' declared order.
using Ordered = nlohmann::ordered_json;
constexpr std::uint32_t kFormat = 1;

constexpr std::string_view kHeader =
    "# A video mix's stack, copied (stack_copy): stack_paste puts it on a mix.\n\n";

// JSON values as TOML values: objects become inline tables, nulls are left
// out (TOML has none).
ovanti_toml::Value toml_of(const Ordered& j) {
  switch (j.type()) {
    case Json::value_t::object: {
      ovanti_toml::Table table;
      for (const auto& [key, value] : j.items())
        if (!value.is_null()) table.insert(key, ovanti_toml::Item(toml_of(value)));
      return ovanti_toml::Value::inline_table(std::move(table));
    }
    case Json::value_t::array: {
      std::vector<ovanti_toml::Value> items;
      for (const Ordered& item : j)
        if (!item.is_null()) items.push_back(toml_of(item));
      return ovanti_toml::Value::array(std::move(items));
    }
    case Json::value_t::boolean:
      return ovanti_toml::Value(j.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return ovanti_toml::Value(j.get<std::int64_t>());
    case Json::value_t::number_float:
      return ovanti_toml::Value(j.get<double>());
    default:
      return ovanti_toml::Value(j.is_string() ? j.get<std::string>() : std::string());
  }
}

// A JSON object as a TOML table whose lists of objects are arrays of
// tables ([[look]], [[look.param]], [[map]]); other objects stay inline.
ovanti_toml::Table table_of(const Ordered& object) {
  ovanti_toml::Table table;
  for (const auto& [key, value] : object.items()) {
    if (value.is_null()) continue;
    const bool rows = value.is_array() && !value.empty() &&
                      std::ranges::all_of(value, [](const Ordered& item) { return item.is_object(); });
    if (rows) {
      ovanti_toml::ArrayOfTables array;
      for (const Ordered& item : value) array.rows.push_back(table_of(item));
      table.insert(key, ovanti_toml::Item(std::move(array)));
    } else {
      table.insert(key, ovanti_toml::Item(toml_of(value)));
    }
  }
  return table;
}

}  // namespace

Look Look::of(const zelmor_api::shaders::ShaderSlot& slot, std::string file) {
  return Look{slot.name, std::move(file), slot.amount, slot.bind, slot.params};
}

zelmor_api::shaders::ShaderSlot Look::slot() const {
  return {.name = name,
          .file = file,
          .params = param,
          .amount = amount,
          .bind = bind,
          .live_amount = std::nullopt};
}

bool file_safe(std::string_view name) {
  return !name.empty() && !name.starts_with('.') &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

zelmor_api::shaders::CopiedStack Stack::counted() const {
  zelmor_api::shaders::CopiedStack c;
  c.vibe = vibe;
  c.mix = mix;
  c.looks = static_cast<std::uint32_t>(looks.size());
  c.rows = static_cast<std::uint32_t>(rows.size());
  std::set<std::pair<std::string, std::string>> controls;
  for (const Row& row : rows) {
    controls.emplace(row.controller, row.control);
    if (std::ranges::find(c.controllers, row.controller) == c.controllers.end()) c.controllers.push_back(row.controller);
  }
  c.controls = static_cast<std::uint32_t>(controls.size());
  return c;
}

std::expected<void, std::string> write(const Path& stack_dir, Stack stack, const std::optional<Path>& shaders_from) {
  const Path fresh = stack_dir.parent_path() / fmt::format(".stack.new-{}", ::getpid());
  const Path old = stack_dir.parent_path() / fmt::format(".stack.old-{}", ::getpid());
  std::error_code ec;
  fs::remove_all(fresh, ec);
  fs::create_directories(fresh, ec);
  if (ec) return std::unexpected(fmt::format("can't make {}: {}", fresh.string(), ec.message()));
  const auto give_up = [&](std::string message) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove_all(fresh, ignored);
    return std::unexpected(std::move(message));
  };
  stack.format = kFormat;
  for (Look& look : stack.looks) {
    Path source(look.file);
    if (source.is_relative() && shaders_from) source = *shaders_from / source;
    // A look whose file is gone is copied all the same, naming where its
    // file was: a paste links it there, and it plays once the file is back.
    if (!fs::is_regular_file(source, ec)) {
      look.file = source.string();
      continue;
    }
    auto copied = shaders::edit::copy_into(source, fresh, "shaders");
    if (!copied) return give_up(copied.error());
    look.file = *copied;
  }
  auto json = ovanti_serial::to_ordered_json(stack);
  if (!json) return give_up("the stack doesn't write as TOML: " + json.error().to_string());
  ovanti_toml::Document doc;
  doc.root = table_of(*json);
  if (auto ok = save::write_atomic(fresh / "stack.toml", std::string(kHeader) + doc.render()); !ok)
    return give_up(fmt::format("can't write {}: {}", (fresh / "stack.toml").string(), ok.error().to_string()));
  // The new folder takes the old one's place; the old goes only once the new
  // one stands.
  const bool had = fs::exists(stack_dir, ec);
  if (had) {
    fs::remove_all(old, ec);
    fs::rename(stack_dir, old, ec);
    if (ec) return give_up(fmt::format("can't move {} to {}: {}", stack_dir.string(), old.string(), ec.message()));
  }
  fs::rename(fresh, stack_dir, ec);
  if (ec) {
    std::error_code back;
    if (had) fs::rename(old, stack_dir, back);
    return give_up(fmt::format("can't move {} to {}: {}", fresh.string(), stack_dir.string(), ec.message()));
  }
  fs::remove_all(old, ec);
  return {};
}

std::expected<std::optional<Stack>, std::string> read(const Path& stack_dir) {
  const Path file = stack_dir / "stack.toml";
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  auto text = ovanti_base::read_all(file);
  if (!text) return std::unexpected(fmt::format("can't read {}: {}", file.string(), text.error().to_string()));
  // Keys this hub does not read are told once and stay in the file.
  auto stack = config::loose::from_str<Stack>(*text, file.string());
  if (!stack) return std::unexpected(stack.error().to_string());
  for (const Look& look : stack->looks) {
    // A look's file is where it was (absolute), or a copy inside the
    // clipboard's folder: a relative one never reaches out of it.
    const Path rel(look.file);
    if (rel.is_absolute()) continue;
    bool inside = !look.file.empty();
    for (const Path& part : rel) inside = inside && file_safe(part.string());
    if (!inside)
      return std::unexpected(
          fmt::format("parsing {}: look {} names a file outside the clipboard: {}", file.string(),
                      ovanti_base::text::quoted(look.name), ovanti_base::text::quoted(look.file)));
  }
  return std::optional<Stack>(std::move(*stack));
}

std::expected<std::vector<zelmor_api::shaders::ShaderSlot>, std::string> pasted_looks(const Stack& stack,
                                                                                   const Path& stack_dir,
                                                                                   const Path& vibe_dir,
                                                                                   std::string_view heard) {
  std::vector<zelmor_api::shaders::ShaderSlot> looks;
  for (const Look& look : stack.looks) looks.push_back(look.slot());
  std::error_code ec;
  for (zelmor_api::shaders::ShaderSlot& look : looks) {
    // An absolute file is linked where it is; a copy missing from the
    // clipboard keeps its name.
    if (const Path copy = stack_dir / look.file;
        Path(look.file).is_relative() && fs::is_regular_file(copy, ec)) {
      auto copied = shaders::edit::copy_into(copy, vibe_dir, "shaders");
      if (!copied) return std::unexpected(copied.error());
      look.file = *copied;
    }
    if (stack.audio == heard) continue;
    for (zelmor_api::shaders::ShaderParam& param : look.params) {
      auto* level = std::get_if<zelmor_api::shaders::param_source::Level>(&param.source);
      if (level != nullptr && level->mix == stack.audio) level->mix = std::string(heard);
    }
  }
  return looks;
}

}  // namespace zelmor::plane::stack

namespace zelmor::plane {
namespace sh = zelmor_api::shaders;

namespace {

// Whether an action plays the mix: a video action on it, or a shader swap
// on its look chain.
}  // namespace

namespace parts {

void Clipboard::restore(const stack::Path& stack_dir) {
  auto read = stack::read(stack_dir);
  if (!read) {
    // The copy that was kept cannot be read back: nothing is on the
    // clipboard until the next copy writes it afresh.
    logger::warn("plane::store::stack", "clipboard: {}: nothing to paste until a stack is copied again", read.error());
    stack_.reset();
    return;
  }
  stack_ = std::move(*read);
}

std::expected<void, std::string> Clipboard::copy(const stack::Path& stack_dir, stack::Stack copied,
                                                 const std::optional<stack::Path>& shaders_from) {
  if (auto ok = stack::write(stack_dir, copied, shaders_from); !ok) return ok;
  auto written = stack::read(stack_dir);
  stack_ = written && *written ? std::move(**written) : std::move(copied);
  return {};
}

std::expected<void, std::string> Clipboard::read(const stack::Path& stack_dir) {
  auto read = stack::read(stack_dir);
  if (!read) return std::unexpected(read.error());
  stack_ = std::move(*read);
  return {};
}

}  // namespace parts

namespace {

// The looks the vibe keeps on the mix of that name; null: none.
const sh::VideoMix* video_mix(const parts::VideoSetup& video, std::string_view name) {
  const auto found =
      std::ranges::find_if(video.looks(), [&](const sh::VideoMix& m) { return m.name == name; });
  return found == video.looks().end() ? nullptr : &*found;
}

}  // namespace

// The clipboard's stack folder; none without a home folder.
std::optional<std::filesystem::path> parts::Running::stack_dir() const {
  const std::optional<std::filesystem::path>& folder = setup_.folder_defaults.stack;
  if (!folder) return std::nullopt;
  return *folder / "stack";
}

// The mix a stack is copied from or pasted onto: the routing's (whose
// chain may be empty yet), else one only the vibe's looks name.
std::expected<sh::VideoMix, ApiError> Store::stack_mix(std::string_view name) const {
  auto running = video_edits_.mix_for(name);
  if (!running)
    if (const sh::VideoMix* looks = video_mix(video_setup_, name)) return *looks;
  return running;
}

std::expected<StatePatch, ApiError> Store::stack_copy(const std::string& mix) {
  const auto found = stack_mix(mix);
  if (!found) return std::unexpected(found.error());
  const auto dir = core_.stack_dir();
  if (!dir) return std::unexpected(ApiError::failed("this hub has no clipboard folder (HOME unset?)"));
  const std::optional<std::filesystem::path> shaders_from = shader_base();
  stack::Stack copied;
  copied.vibe = vibe_.running().name;
  copied.mix = mix;
  copied.audio = found->audio.value_or("main");
  for (const sh::ShaderSlot& look : found->shaders) copied.looks.push_back(stack::Look::of(look, look.file));
  if (clipboard_.mappings().saved) {
    for (control::mapping::Copied& c : control::mapping::stack_copy(clipboard_.mappings().saved(), mix))
      copied.rows.push_back(stack::Row{std::move(c.name), std::move(c.row.control), std::move(c.row.action),
                                       std::move(c.model), c.row.response, c.row.range, c.row.relative,
                                       c.row.curve});
  }
  if (auto ok = clipboard_.copy(*dir, std::move(copied), shaders_from); !ok)
    return std::unexpected(ApiError::failed(ok.error()));
  return commit_touching(Touch::nothing);
}

std::expected<StatePatch, ApiError> Store::stack_paste(const std::string& mix, sh::StackControls controls) {
  const auto found = stack_mix(mix);
  if (!found) return std::unexpected(found.error());
  const auto dir = core_.stack_dir();
  if (!dir) return std::unexpected(ApiError::failed("this hub has no clipboard folder (HOME unset?)"));
  if (auto read = clipboard_.read(*dir); !read) return std::unexpected(ApiError::failed(read.error()));
  if (!clipboard_.stack()) return std::unexpected(ApiError::failed("the clipboard holds no stack: copy a video mix's first (stack_copy)"));
  if (!vibe_.library() || vibe_.running().shipped)
    return std::unexpected(ApiError::failed(fmt::format(
        "vibe {} is not a file yet, so there is nowhere to copy the stack's shaders: save it first (layer_save_as)",
        vibe_.running().name)));
  const stack::Stack& pasted = *clipboard_.stack();
  if (pasted.looks.size() > shaders::edit::MAX_LOOKS)
    return std::unexpected(ApiError::invalid_params(
        fmt::format("the stack holds {} shaders, more than the {} a chain takes", pasted.looks.size(),
                    shaders::edit::MAX_LOOKS)));

  // The copied rows, moved onto this mix.
  std::vector<stack::Row> rows = pasted.rows;
  const rename::Rename onto = rename::Rename::make(rename::RenameKind::video_mix, pasted.mix, mix);
  for (stack::Row& row : rows) {
    if (auto moved = onto.action(row.action)) {
      row.action = std::move(*moved);
    } else if (const std::string from = fmt::format("video/{}/", pasted.mix); row.action.find(from) != std::string::npos) {
      // An action the parser does not take still names the mix in its place.
      row.action.replace(row.action.find(from), from.size(), fmt::format("video/{}/", mix));
    }
  }
  // Inputs and looks share one namespace on a mix: a look may not take an
  // input's name.
  for (const stack::Look& look : pasted.looks)
    if (found->input(look.name) != nullptr)
      return std::unexpected(ApiError::invalid_params(
          fmt::format("{} has a shader or an input {} already", mix, ovanti_base::text::quoted(look.name))));
  // The rows are checked before a shader file is copied: a refused paste
  // leaves the vibe's folder as it was.
  std::function<void()> put_rows;
  std::vector<std::string> skipped;
  if (controls != sh::StackControls::none) {
    if (clipboard_.mappings().put) {
      auto put = clipboard_.mappings().put(rows, mix, controls);
      if (!put) return std::unexpected(put.error());
      put_rows = std::move(*put);
    } else if (!rows.empty()) {
      skipped.push_back("the stack's rows were not put on any controller: this hub keeps no mapping set");
    }
  }
  const std::string heard = found->audio.value_or("main");
  auto looks =
      stack::pasted_looks(pasted, *dir, vibe_.library()->path(vibe_.running().name).parent_path(), heard);
  if (!looks) return std::unexpected(ApiError::failed(looks.error()));
  if (put_rows) put_rows();
  // Installed as every look edit is, so that the vibe is written with the
  // pasted looks and the engine plays them (a routing mix whose chain was
  // empty gets its looks entry now).
  std::vector<sh::VideoMix> all = video_setup_.looks();
  vibes::set_looks(all, mix, std::move(*looks));
  video_edits_.install_looks(std::move(all));
  StatePatch patch = commit_touching(Touch::files);
  patch.skipped = std::move(skipped);
  return patch;
}

}  // namespace zelmor::plane
