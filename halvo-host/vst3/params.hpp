// Parameters of a VST3 edit controller: their descriptions, their texts, the
// normalizer built from them, and the changes kept while an instance is
// inactive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvo-host/host.hpp"
#include "halvo-host/vst3/abi.hpp"

namespace halvo_host::vst3::params {

// UTF-16 up to the first zero unit within `max`, unpaired surrogates replaced.
std::string from_utf16(const abi::TChar* text, std::size_t max);
// The text as UTF-16 in `out`, at most 127 units and always zero-terminated.
void to_string128(std::string_view text, abi::TChar (&out)[128]);

std::vector<halvo_host::host::ParamInfo> enumerate(abi::IEditController* controller);
std::optional<std::string> value_to_text(abi::IEditController* controller, std::uint32_t id, double plain);
std::optional<double> text_to_value(abi::IEditController* controller, std::uint32_t id,
                                    std::string_view text);

// Changes made while inactive: one per parameter, in the order the ids first
// appeared, each at offset 0.
class PendingParams {
 public:
  void set(std::uint32_t id, double value);
  void clear() { list_.clear(); }
  const std::vector<halvo_host::host::ParamChange>& list() const { return list_; }

  // A new parameter-change ring with room for the larger of `capacity` and
  // the pending changes, which move into it.
  std::pair<halvo_host::host::ParamProducer, halvo_host::host::ParamConsumer> ring(std::size_t capacity);

 private:
  std::vector<halvo_host::host::ParamChange> list_;
};

}  // namespace halvo_host::vst3::params
