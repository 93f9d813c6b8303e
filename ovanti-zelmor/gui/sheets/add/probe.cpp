/*
 * Keeps the hub's probe in step with the row picked in the open sheet: a change of pick starts or
 * stops it, an unchanged one is read at an interval, and each answer replaces the sheet's
 * readings.
 */
#include "ovanti-zelmor/gui/sheets/add/probe.hpp"

namespace zelmor::gui::add::probe {

std::optional<ProbeKind> kind_of(AddKind kind) {
  switch (kind) {
    case AddKind::AudioDevice:
      return ProbeKind::device;
    case AddKind::AppSound:
      return ProbeKind::app;
    case AddKind::NdiAudio:
      return ProbeKind::ndi;
    default:
      return std::nullopt;
  }
}

void Prober::tick(const Calls& calls, AddSheet* sheet, std::uint64_t now) {
  if (sheet == nullptr) {
    if (target || open) {
      target.reset();
      last.reset();
      open = false;
      (void)calls.stop();
    }
    return;
  }
  open = true;
  const auto use = [&](const Answer& answer) {
    // A failed answer empties the readings, so no old meter stays on a row.
    sheet->probe = answer ? Probe::from_levels(*answer, sheet->address) : Probe{};
  };
  std::optional<std::pair<ProbeKind, std::string>> wanted;
  if (const auto k = kind_of(sheet->kind); k && sheet->picked) wanted.emplace(*k, *sheet->picked);

  if (!wanted && target) {
    target.reset();
    last = now;
    use(calls.stop());
    return;
  }
  if (wanted && !(target && kind == wanted->first && *target == wanted->second)) {
    kind = wanted->first;
    target = wanted->second;
    last = now;
    use(calls.start(kind, {*target}));
    return;
  }
  const std::uint64_t interval = wanted ? kProbing_us : kIdle_us;
  // A clock that went back counts as no time passed.
  if (last && (now > *last ? now - *last : 0) < interval) return;
  last = now;
  Answer answer = calls.levels();
  // The probe answers for another kind than the picked one, so it is started again within this
  // frame.
  if (answer && wanted && answer->kind != wanted->first)
    answer = calls.start(wanted->first, {wanted->second});
  use(answer);
}

}  // namespace zelmor::gui::add::probe
