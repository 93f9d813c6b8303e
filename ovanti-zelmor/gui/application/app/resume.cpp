// The window's own files as the application object uses them: the page
// settings it starts from, the resume it comes back to after a restart, and
// the restart itself.
#include <algorithm>
#include <cmath>

#include "ovanti-zelmor/gui/application/app/app.hpp"
#include "ovanti-zelmor/mesh/link_url/link_url.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::app {

namespace {

constexpr std::string_view resume_log = "zelmor_hub::gui::app";
using main_loop::block_on;
using zelmor_api::ApiError;

}  // namespace

// Each setting falls back on its own when the file or the value is missing. A panel width must be
// finite and above zero, so a NaN or 0 in the file leaves the width unset; an empty Align mix
// becomes "main".
void ZelmorUi::keep_window_settings_at(const std::filesystem::path& path) {
  const auto file = kept::read_file(path);
  messages_tab_ = file && file->messages;
  const auto panel = file ? file->panel : std::nullopt;
  page_.panel_width = panel && std::isfinite(*panel) && *panel > 0 ? panel : std::nullopt;
  page_.align_mix = file && file->align_mix && !file->align_mix->empty() ? *file->align_mix : "main";
  window_path_ = path;
  snapshots();
}

// The file is taken away as soon as it is read, before its contents are applied, so a later
// ordinary start does not come back to the same place. If it can't be removed, that is logged and
// the resume still applies.
void ZelmorUi::resume_at(const std::filesystem::path& path) {
  resume_path_ = path;
  const auto resume = kept::read_resume(path);
  if (!resume) return;
  std::error_code error;
  if (std::filesystem::remove(path, error); error)
    logger::warn(resume_log, "can't remove {}: {}", path.string(), error.message());
  // A tab is kept by name and its place in tab_names is cast back to Tab, so that list must stay
  // in the enum's order. An unknown name leaves the page's tab alone.
  if (auto named = std::find(tab_names.begin(), tab_names.end(), resume->tab); named != tab_names.end())
    page_.tab = static_cast<Tab>(named - tab_names.begin());
  if (resume->setup) {
    settings_.open = true;
    settings_.page = settings::Page::setup;
  }
  for (const auto ask : resume->guide) guide_.show(ask, std::nullopt);
}

Done ZelmorUi::restart() {
  if (resume_path_) {
    kept::Resume resume;
    resume.tab = std::string(tab_names[static_cast<std::size_t>(page_.tab)]);
    resume.setup = settings_.open && settings_.page == settings::Page::setup;
    for (const auto& card : guide_.cards) resume.guide.push_back(card.ask);
    if (auto written = kept::write(*resume_path_, resume); !written)
      logger::warn(resume_log, "can't keep {}: {}", resume_path_->string(), written.error().to_string());
  }
  if (!restart_hook_) return std::unexpected(ApiError::failed("this window can't restart zelmor: quit and open it again"));
  if (auto kept = keep_settings())
    return std::unexpected(ApiError::failed("can't keep your settings before restarting: " + kept->message));
  // The new window is asked for before Quit is queued, and the settings are kept before both. If
  // either step fails this window stays open and returns the reason. A resume that can't be
  // written is only logged.
  if (auto reopened = restart_hook_(); !reopened)
    return std::unexpected(ApiError::failed("can't reopen zelmor: " + reopened.error()));
  ops_.emplace_back(shell::Quit{});
  return {};
}

std::optional<ApiError> ZelmorUi::keep_settings() {
  // Only the shipped vibe without autosave needs a config made for it; otherwise there is nothing
  // to do. None means success here, and a value is the error.
  if (view_.vibe.origin != layers::LayerOrigin::shipped || view_.vibe.autosave) return std::nullopt;
  if (auto made = block_on(api_->create_user_config({})); !made) return made.error();
  (void)refresh();
  return std::nullopt;
}

void ZelmorUi::open_link(std::string link) {
  const auto logged = [](Done sent) {
    if (!sent) logger::debug(resume_log, "gui: {}", sent.error().message);
  };
  if (link_url::is_link(link)) {
    if (auto code = link_url::read(link); !code) {
      join_.refuse("This link can’t link zelmor to Discord", code.error());
    } else {
      join_.close();
      // This opens the Discord page, and the status is read before the code is filled in and the
      // question raised. Failures of both are only logged, so the code still reaches the page.
      logged(send(op::ShowDiscordSettings{}));
      logged(send(op::DiscordStatus{}));
      settings_.discord.code = std::move(*code);
      settings_.discord.error.reset();
      settings_.discord.ask_open = true;
    }
  } else if (auto invite = join_.open(link)) {
    settings_.open = false;
    // Until the page comes: the add sheet open on the join, asking.
    auto [sheet, lists_asked] = add::AddSheet::join_link(invite->ticket);
    // The sheet gets the page's current lists first; the list requests it came with are queued on
    // the page rather than sent here.
    sheet.lists = page_.add_lists();
    page_.sheet = std::move(sheet);
    page_.add_on_mesh = true;
    for (auto& op : lists_asked) page_.ops.push_back(std::move(op));
  }
  if (auto shown = send(op::ShowWindow{}); !shown) logger::warn(resume_log, "gui: {}", shown.error().message);
  (*repaint_)();
}

}  // namespace zelmor::gui::app
