// The edits of the window: every change or request a page makes is one `Op`,
// which the application object turns into API calls after the frame. The
// variants are declared once, in list.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>  // std::bad_variant_access
#include <vector>

#include "ovanti-zelmor/gui/application/op/list.hpp"
#include "ovanti-zelmor/gui/model/rename/target.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/onboarding/guide/ask.hpp"
#include "zelmor-api/control/mapping.hpp"
#include "zelmor-api/layers/documents.hpp"
#include "zelmor-api/layers/takes.hpp"
#include "zelmor-api/monitor/outputs.hpp"
#include "zelmor-api/plugins/plugins.hpp"
#include "zelmor-api/setup/permissions.hpp"
#include "zelmor-api/shaders/looks.hpp"
#include "zelmor-api/shaders/mixes.hpp"
#include "zelmor-api/state/channels.hpp"
#include "zelmor-api/state/destinations.hpp"
#include "zelmor-api/state/inputs.hpp"
#include "zelmor-api/state/recorder.hpp"

namespace zelmor::gui::op {

// The field types of the list, each one token.
using Text = std::string;
using Texts = std::vector<std::string>;
using OptText = std::optional<std::string>;
using OptTexts = std::optional<std::vector<std::string>>;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using F32 = float;
using F64 = double;
using OptU16 = std::optional<std::uint16_t>;
using OptU32 = std::optional<std::uint32_t>;
using OptU64 = std::optional<std::uint64_t>;
using OptU16s = std::optional<std::vector<std::uint16_t>>;
using OptF32 = std::optional<float>;
using OptBool = std::optional<bool>;
// A level-driven parameter's (low, high).
using OptRange = std::optional<std::array<float, 2>>;
using Target = zelmor_api::state::Target;
using OptDestPreset = std::optional<zelmor_api::state::DestPreset>;
using InputKind = zelmor_api::state::InputKind;
using OptTapMute = std::optional<zelmor_api::state::TapMute>;
using OptVideoWant = std::optional<zelmor_api::video::VideoWant>;
using VideoClip = zelmor_api::video::VideoClip;
using AudioRoute = zelmor_api::state::AudioRoute;
using VideoCap = zelmor_api::state::VideoCap;
using RowKind = zelmor_api::state::RowKind;
using RetryKind = zelmor_api::state::RetryKind;
using OutMix = view::OutMix;
using RenameTarget = rename::Target;
using VideoInputSpecs = std::vector<zelmor_api::shaders::VideoInputSpec>;
using ParamSource = zelmor_api::shaders::ParamSource;
using OutputMixes = std::vector<zelmor_api::monitor::OutputMix>;
using MixTiming = zelmor_api::monitor::MixTiming;
using PermissionKind = zelmor_api::setup::PermissionKind;
using Ask = guide::Ask;
using MappingRow = zelmor_api::control::MappingRow;
using MappingRows = std::vector<zelmor_api::control::MappingRow>;
using Encoders = zelmor_api::control::Encoders;
using ChainPoint = zelmor_api::plugins::ChainPoint;
using Layer = zelmor_api::layers::Layer;
using OptSwitchAt = std::optional<zelmor_api::layers::SwitchAt>;

// The destination editor's changes to one destination; an absent field
// leaves that setting as it is.
struct DestEdit {
  std::optional<Target> target;
  std::optional<zelmor_api::monitor::MonitorMix> mix;
  std::optional<zelmor_api::state::Sends> send;
  OptTexts filter;
  std::optional<zelmor_api::state::Timing> timing;
  OptTexts modes;
  OptF32 offset_ms;
  OptU16s channels;
  OptBool mute;
  bool operator==(const DestEdit&) const = default;
};

#define F(type, name) type name{};
#define X(Name, shape, fields)                \
  struct Name {                               \
    fields bool operator==(const Name&) const = default; \
  };
ZELMOR_GUI_OPS(X)
#undef X
#undef F

// Every edit as one variant, defined in variant.hpp: a variant of this many
// kinds costs each unit that instantiates it minutes and hundreds of
// megabytes, so only op.cpp and the few places that visit every kind (the
// sender) include it.
struct Variant;

// One edit. It is made from any of the kinds above, compared, copied, asked
// for its kind (`get_if`, `holds`) and, where every kind is handled,
// visited through `variant()`.
class Op {
 public:
  // The first kind, as a variant would.
  Op();
#define X(Name, shape, fields) Op(Name edit);
  ZELMOR_GUI_OPS(X)
#undef X
  Op(const Op& other);
  Op(Op&& other) noexcept;
  Op& operator=(const Op& other);
  Op& operator=(Op&& other) noexcept;
  ~Op();

  bool operator==(const Op& other) const;
  std::size_t index() const;
  // The edit if it is of kind `T`, else null.
  template <typename T>
  const T* get_if() const;
  template <typename T>
  T* get_if();
  // See variant.hpp.
  const Variant& variant() const;
  Variant& variant();

 private:
  // Never null: a moved-from edit holds a fresh first kind.
  std::unique_ptr<Variant> value_;
};

template <typename T>
const T* get_if(const Op* op) {
  return op ? op->get_if<T>() : nullptr;
}
template <typename T>
T* get_if(Op* op) {
  return op ? op->get_if<T>() : nullptr;
}
// The edit of kind `T`; std::bad_variant_access when it is not.
template <typename T>
const T& get(const Op& op) {
  if (const T* edit = op.get_if<T>()) return *edit;
  throw std::bad_variant_access();
}
template <typename T>
T& get(Op& op) {
  if (T* edit = op.get_if<T>()) return *edit;
  throw std::bad_variant_access();
}
template <typename T>
bool holds(const Op& op) {
  return op.get_if<T>() != nullptr;
}

// The number of edits there are.
#define X(Name, shape, fields) +1
inline constexpr std::size_t kCount = 0 ZELMOR_GUI_OPS(X);
#undef X

// The variant's name: "ReplayStop".
std::string_view name(const Op& op);
// `ReplayStop("replay-2")`, `RecordStart`, `SetGain { input: "mic", gain: 0.5 }`.
std::string debug(const Op& op);
std::string debug(const DestEdit& edit);

}  // namespace zelmor::gui::op
