/*
 * Keeps the list of shader packs and draws it as scrolling rows with their install, update and
 * remove controls. Answers reach the block from outside, as slots or as finished outcomes. Each
 * drawn frame first runs `follow`, which empties ready slots into the list or the error and
 * decides whether to ask for a new listing, and then draws what is left. Clicks only append edits
 * to `ops`; a row changes when an answer arrives.
 */
#include "ovanti-zelmor/gui/settings_card/shader_packs/shader_packs.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/card/draw.hpp"

namespace zelmor::gui::shader_packs {

namespace {

namespace draw = card::draw;
using kit::Type;

constexpr double poll_s = 0.25;
constexpr float row_h = 34.2F;

// Rounds up, so a started kilobyte counts: 1 and 1000 bytes give 1, 1001 gives 2, and 0 stays 0.
std::uint64_t kilobytes(std::uint64_t bytes) { return (bytes + 999) / 1000; }

}  // namespace

std::string version_words(const ShaderPack& pack) {
  std::string words;
  if (!pack.installed) {
    words = pack.version ? fmt::format("not installed · {}", *pack.version) : "not installed";
  } else if (pack.version && pack.update) {
    // Installed 1.2 with 1.3 offered reads "1.2 installed · 1.3 to update to". The note on a newer
    // version is added after whichever form was chosen.
    words = fmt::format("{} installed · {} to update to", *pack.installed, *pack.version);
  } else {
    words = fmt::format("{} installed", *pack.installed);
  }
  if (pack.newer) words += fmt::format(" · {} needs zelmor {}", pack.newer->version, pack.newer->zelmor);
  return words;
}

// An install under way hides an old error and the description. Amounts need a known total above
// zero; 1500 of 20000 bytes reads "2/20 KB", and from 1,000,000 bytes on the unit is MB.
card::Words line(const ShaderPack& pack, bool installing) {
  if (installing || pack.installing) {
    if (pack.done && pack.total && *pack.total > 0) {
      const std::uint64_t done = *pack.done, total = *pack.total;
      const std::string amount =
          total < 1'000'000 ? fmt::format("{}/{} KB", kilobytes(done), kilobytes(total))
                            : fmt::format("{:.1f}/{:.1f} MB", static_cast<double>(done) / 1e6,
                                          static_cast<double>(total) / 1e6);
      return {"installing: downloading " + amount, true};
    }
    return {"installing…", true};
  }
  if (pack.error) return {*pack.error, true};
  return {pack.description, false};
}

// Replaces a listing still waiting, whose answer is then not taken.
void Block::listing(ListSlot slot) { pending = std::move(slot); }

void Block::installing(std::string name, InstallSlot slot) {
  error.reset();
  install.emplace(std::move(name), std::move(slot));
}

void Block::removed(fetch::Outcome<ShaderPack> answer) {
  if (auto* failed = std::get_if<std::string>(&answer)) {
    error = std::move(*failed);
    return;
  }
  error.reset();
  put(std::get<ShaderPack>(std::move(answer)));
}

// Names identify packs: a known one is replaced in place and keeps its row, a new one goes to the
// end. This also works before the first listing has arrived.
void Block::put(ShaderPack pack) {
  if (!list) list.emplace();
  auto same = std::find_if(list->packs.begin(), list->packs.end(), [&](const auto& p) { return p.name == pack.name; });
  if (same != list->packs.end()) {
    *same = std::move(pack);
  } else {
    list->packs.push_back(std::move(pack));
  }
}

// Must run once per frame: a gap in the frame numbers is how the block learns that it was out of
// view, and a second call in the same frame would look like one too.
void Block::follow(int frame, double now_s, std::vector<op::Op>& ops) {
  repaint_s.reset();
  // Just come into view: a fresh listing.
  if (!shown_last || *shown_last != frame - 1) {
    error.reset();
    ops.emplace_back(op::ListShaderPacks{});
  }
  shown_last = frame;
  if (pending) {
    if (auto answer = pending->take()) {
      // The slot is given up on success and failure alike. A failed listing leaves the old list in
      // place, so its rows stay.
      pending.reset();
      if (auto* failed = std::get_if<std::string>(&*answer)) {
        error = std::move(*failed);
      } else {
        list = std::get<ShaderPackList>(std::move(*answer));
      }
    }
  }
  if (install) {
    if (auto answer = install->second.take()) {
      install.reset();
      // Lets the next install ask for its first progress at once.
      polled_at.reset();
      if (auto* failed = std::get_if<std::string>(&*answer)) {
        error = std::move(*failed);
      } else {
        put(std::get<ShaderPack>(std::move(*answer)));
      }
    }
  }
  // Progress comes from repeated listings, one at a time: asked at 10.0, the next is due at 10.25
  // if the last was answered.
  if (install && !pending && (!polled_at || now_s >= *polled_at + poll_s)) {
    polled_at = now_s;
    ops.emplace_back(op::ListShaderPacks{});
  }
  // Half the polling interval, so answers and progress are picked up without any input.
  if (pending || install) repaint_s = 0.125;
}

void Block::ui(Rect rect, const card::Theme& theme, std::vector<op::Op>& ops) {
  follow(ImGui::GetFrameCount(), ImGui::GetTime(), ops);
  const auto& c = theme.slots;
  rects = {};
  const Rect heading = draw::text({0, 1}, Type::Body, "Shader packs", {rect.min.x, rect.min.y}, c[4]);
  draw::fitted(fmt::format("more shaders from {}, read-only beside Standard · Copy to edit to change one",
                           card::service_name),
               Type::Small, {heading.max.x + 10, rect.min.y}, rect.max.x - heading.max.x - 10, c[5]);
  const Rect place{{rect.min.x, rect.min.y + 16.2F}, rect.max};
  const bool listed = list && !list->packs.empty();
  if (!listed) {
    std::string words;
    // The last condition covers the frames between the first request and the arrival of its slot.
    if (pending || install || (!list && !error)) {
      words = fmt::format("asking {}…", card::service_name);
    } else if (!list) {
      // The listing failed and nothing is asked: its error, under the
      // block, says why; nothing here claims an answer is coming.
      return;
    } else {
      words = list->error ? *list->error : "none offered";
    }
    draw::fitted(words, Type::Small, {place.min.x, place.min.y + 10.26F}, place.width(), c[5]);
    return;
  }
  std::optional<std::string> remove;
  ImGui::SetCursorScreenPos({place.min.x, place.min.y});
  // The height is kept at 1 or more because ImGui reads zero and negative sizes as "fill the space
  // left".
  ImGui::BeginChild("shader-packs-rows", {place.width(), std::max(1.0F, place.height())}, false,
                    ImGuiWindowFlags_NoBackground);
  // Read inside the child, so it already includes the scroll offset and the rows move with it.
  float top = ImGui::GetCursorScreenPos().y;
  for (const auto& pack : list->packs) {
    const Rect row{{place.min.x, top}, {place.max.x, top + row_h}};
    rects.rows.emplace_back(pack.name, row);
    const bool this_one = install && install->first == pack.name;
    // Keeps the "row" and menu ids of different packs apart.
    ImGui::PushID(pack.name.c_str());
    // The whole row answers the secondary click; the button drawn later
    // still takes its own.
    ImGui::SetCursorScreenPos({row.min.x, row.min.y});
    ImGui::InvisibleButton("row", {row.width(), row.height()}, ImGuiButtonFlags_MouseButtonRight);
    ImGui::SetItemAllowOverlap();
    // The menu attaches to the item before it, so this has to follow the row's button directly.
    if (pack.installed && !this_one && ImGui::BeginPopupContextItem("shader-pack-menu")) {
      if (ImGui::Selectable("Remove")) {
        remove = pack.name;
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
    const Rect button{{row.max.x - 9 - 90, row.min.y + 10.26F - 11}, {row.max.x - 9, row.min.y + 10.26F + 11}};
    const float room = button.min.x - 10 - row.min.x;
    const float title_y = row.min.y + 10.26F;
    // The title gets at most half the room left of the button, and the version words take what it
    // leaves.
    const auto fit = kit::paint::fit(ImGui::GetWindowDrawList(), {0, 1}, pack.title, Type::Body,
                                     {row.min.x, title_y}, room / 2, c[4]);
    draw::fitted(version_words(pack), Type::Small, {fit.rect.max.x + 10, title_y},
                 row.min.x + room - fit.rect.max.x - 10, c[5]);
    const card::Words second = line(pack, this_one);
    draw::fitted(second.text, Type::Small, {row.min.x, title_y + 14.4F}, room, theme.ink(second.warning));
    const char* label = !pack.installed ? "Install" : pack.update ? "Update" : nullptr;
    if (pack.version && !this_one && label != nullptr) {
      rects.buttons.emplace_back(pack.name, button);
      // The button is tested first so that it is drawn even while another pack installs; its click
      // then makes no edit, as there is one install slot.
      if (card::outline_button(button, label, fmt::format("shader-pack-{}", pack.name), Type::Small, theme) &&
          !install)
        ops.emplace_back(op::InstallShaderPack{pack.name});
    }
    ImGui::PopID();
    top += row_h;
  }
  // The rows were placed by hand, so this empty item at their end tells ImGui how far the content
  // can scroll.
  ImGui::SetCursorScreenPos({place.min.x, top});
  ImGui::Dummy({1, 0});
  ImGui::EndChild();
  if (remove) ops.emplace_back(op::RemoveShaderPack{*remove});
}

}  // namespace zelmor::gui::shader_packs
