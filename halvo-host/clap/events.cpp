#include "halvo-host/clap/events.hpp"

namespace halvo_host::clap::events {

InputEvents::InputEvents(std::size_t bytes, std::size_t entries)
    : words_((bytes + 7) / 8), list_{this, &InputEvents::on_size, &InputEvents::on_get} {
  offsets_.reserve(entries);
}

void InputEvents::sort_by_time() {
  for (std::size_t i = 1; i < offsets_.size(); ++i) {
    const std::uint32_t moving = offsets_[i];
    const std::uint32_t time = reinterpret_cast<const clap_event_header_t*>(words_.data() + moving)->time;
    std::size_t j = i;
    while (j > 0 && at(j - 1)->time > time) {
      offsets_[j] = offsets_[j - 1];
      --j;
    }
    offsets_[j] = moving;
  }
}

std::uint32_t InputEvents::on_size(const clap_input_events_t* list) {
  return static_cast<std::uint32_t>(static_cast<const InputEvents*>(list->ctx)->size());
}

const clap_event_header_t* InputEvents::on_get(const clap_input_events_t* list, std::uint32_t index) {
  const auto* self = static_cast<const InputEvents*>(list->ctx);
  return index < self->size() ? self->at(index) : nullptr;
}

}  // namespace halvo_host::clap::events
