/*
 * Runs blocking API calls on detached threads and folds their answers into the layer lists and
 * prepared loads. Starting a call stores its slot, and take_in later empties the slots without
 * waiting for an answer. The lists have to arrive before want can ask for a load, and new lists
 * prune the loads that no longer fit them. The members have no lock: a thread touches what its
 * closure captured and its slot, so callers must not use one Libraries from two threads at once.
 */
#include "ovanti-zelmor/gui/application/fetch/fetch.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::fetch {

namespace {
constexpr std::string_view target = "zelmor_hub::gui::fetch";
}

bool detach(std::string name, std::function<void()> job) {
  try {
    std::thread([name = std::move(name), job = std::move(job)]() mutable {
      ovanti_base::threads::set_name(name);
      job();
      // What the job held goes here, on its own thread, never on the window's.
      job = nullptr;
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    // std::thread throws system_error when the system can't start a thread; the job has then not
    // run.
    logger::warn(target, "gui: can't ask the plane off the frame: {}", e.what());
    return false;
  }
}

void Libraries::relist(const std::shared_ptr<Api>& api, RepaintHandle repaint) {
  if (listing_) return;
  listing_ = ask<std::optional<std::vector<layers::LayerList>>>(
      [api]() -> std::optional<std::vector<layers::LayerList>> {
        // The closure holds its own shared_ptr, so the API object outlives a call that ends after
        // its owner let go.
        auto lists = main_loop::block_on(api->list_layers({}));
        if (!lists) return std::nullopt;
        return std::move(lists->layers);
      },
      std::move(repaint));
}

void Libraries::want(const std::shared_ptr<Api>& api, layers::Layer layer, std::uint64_t rev,
                     RepaintHandle repaint) {
  const auto list =
      std::find_if(lists_.begin(), lists_.end(), [&](const auto& l) { return l.layer == layer; });
  if (list == lists_.end()) return;
  for (const auto& file : list->files) {
    if (file.name == list->current || file.error) continue;
    auto load = std::find_if(loads_.begin(), loads_.end(),
                             [&](const Load& l) { return l.layer == layer && l.name == file.name; });
    if (load == loads_.end()) {
      loads_.push_back(Load{file.name, layer, std::nullopt, 0, std::nullopt, 0});
      // push_back may have moved the vector's storage, so the iterator is taken afresh.
      load = std::prev(loads_.end());
    }
    // Answered at 7, a load is skipped at 7 and asked again at 8. A failure counts as an answer
    // too, so it isn't retried at the same revision. While a call is pending, a newer revision
    // waits for a later want.
    if (load->pending || (load->answer && load->answered_rev == rev)) continue;
    load->pending = ask<std::optional<std::vector<layers::LayerChange>>>(
        [api, layer, name = file.name]() -> std::optional<std::vector<layers::LayerChange>> {
          auto report = main_loop::block_on(api->layer_load({layer, name}));
          if (!report) return std::nullopt;
          return std::move(report->changes);
        },
        repaint);
    load->asked_rev = rev;
  }
}

bool Libraries::take_in() {
  bool news = false;
  if (listing_) {
    if (auto answer = listing_->take()) {
      listing_.reset();
      // A failed listing leaves the old lists in place and is no news.
      if (*answer) {
        listed(std::move(**answer));
        news = true;
      }
    }
  }
  // Comes after the listing, so loads it has just dropped are gone together with their slots.
  for (auto& load : loads_) {
    if (!load.pending) continue;
    auto answer = load.pending->take();
    if (!answer) continue;
    load.pending.reset();
    load.answer = std::move(*answer);
    load.answered_rev = load.asked_rev;
    news = true;
  }
  return news;
}

void Libraries::listed(std::vector<layers::LayerList> lists) {
  // A load survives if its layer is listed, its file is still there and it isn't the current
  // document. When current goes from "a" to "b", the load for "b" is dropped.
  std::erase_if(loads_, [&](const Load& load) {
    return std::none_of(lists.begin(), lists.end(), [&](const layers::LayerList& list) {
      return list.layer == load.layer && list.current != load.name &&
             std::any_of(list.files.begin(), list.files.end(),
                         [&](const auto& f) { return f.name == load.name; });
    });
  });
  lists_ = std::move(lists);
}

void Libraries::list_now(Api& api) {
  // The thread keeps its own handle to the cell, so its late answer lands there and can't replace
  // the newer lists.
  listing_.reset();
  auto lists = main_loop::block_on(api.list_layers({}));
  listed(lists ? std::move(lists->layers) : std::vector<layers::LayerList>{});
}

std::vector<std::tuple<layers::Layer, std::string, std::vector<layers::LayerChange>>>
Libraries::load_results() const {
  std::vector<std::tuple<layers::Layer, std::string, std::vector<layers::LayerChange>>> out;
  for (const auto& load : loads_)
    if (load.answer && *load.answer) out.emplace_back(load.layer, load.name, **load.answer);
  return out;
}

}  // namespace zelmor::gui::fetch
