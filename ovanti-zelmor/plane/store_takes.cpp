// Takes in the state: which document each layer runs, and the store's list
// of takes kept in step with the takes folder and the recorder.
#include "ovanti-zelmor/plane/store.hpp"

#include <algorithm>
#include <system_error>

namespace zelmor::plane {
namespace {

// The takes of a folder: each subfolder holding a `take.toml`, by name.
std::vector<zelmor_api::state::TakeInfo> catalog(const std::filesystem::path& folder) {
  // Errors go to `ec` instead of being thrown, so a folder that can't be opened gives an empty
  // list, and a walk that fails midway gives the takes found so far.
  std::vector<zelmor_api::state::TakeInfo> list;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || !std::filesystem::exists(it->path() / "take.toml", ec)) continue;
    zelmor_api::state::TakeInfo take;
    take.name = it->path().filename().string();
    take.path = it->path().string();
    list.push_back(std::move(take));
  }
  // Directory order is unspecified. Sorting keeps the same takes in the same order, so
  // `follow_takes` doesn't report a change that is only a reshuffle.
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return list;
}

}  // namespace

zelmor_api::layers::TakeLayers Store::layer_names() const {
  zelmor_api::layers::TakeLayers names;
  names.inputs = parts_ ? parts_->inputs.name : "default";
  names.outputs = parts_ ? parts_->outputs.name : "default";
  names.routing = routing_.name;
  names.vibe = vibe_.name;
  names.mappings = mapping_set_;
  return names;
}

// Returns true only when the visible list differs from the one held. The cheap facts (folder, its
// modification time, recorder status) are gathered first and decide whether the disk is walked.
bool Store::follow_takes() {
  std::optional<std::filesystem::path> folder = setup_.folder_defaults.takes;
  std::optional<std::filesystem::file_time_type> modified;
  if (folder) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(*folder, ec);
    if (!ec) modified = time;
  }
  bool on = false;
  std::optional<std::string> take;
  if (recorder_) {
    if (auto status = recorder_->status()) {
      on = status->first;
      take = status->second;
    }
  }
  // `looked` is needed because a hub with no folder and no recorder matches the empty memory
  // exactly, and its first look would otherwise be skipped.
  if (takes_.looked && takes_.folder == folder && takes_.modified == modified && takes_.recording == on &&
      takes_.take == take)
    return false;
  std::vector<zelmor_api::state::TakeInfo> list =
      folder ? catalog(*folder) : std::vector<zelmor_api::state::TakeInfo>{};
  // The take still being recorded is held back. When recording stops, `on` flips, the test above
  // fails and the folder is read again, so the take can appear.
  if (on && take) std::erase_if(list, [&](const auto& t) { return t.name == *take; });
  takes_.looked = true;
  takes_.folder = std::move(folder);
  takes_.modified = modified;
  takes_.recording = on;
  takes_.take = std::move(take);
  const bool changed = list != takes_.list;
  takes_.list = std::move(list);
  return changed;
}

}  // namespace zelmor::plane
