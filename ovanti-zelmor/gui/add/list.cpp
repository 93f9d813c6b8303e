/*
 * Turns recorded takes into entries the add sheet can offer, in one pass that leaves input and
 * output unset.
 */
#include "ovanti-zelmor/gui/add/list.hpp"

#include "ovanti-zelmor/gui/takes/rows.hpp"

namespace zelmor::gui::add::list {

std::vector<Candidate> take_candidates(const std::vector<zelmor_api::state::TakeInfo>& takes) {
  std::vector<Candidate> out;
  out.reserve(takes.size());
  // Walks from the back, so takes stored oldest first come out newest first.
  for (auto it = takes.rbegin(); it != takes.rend(); ++it) {
    Candidate c;
    c.id = it->name;
    c.label = takes::label_of(*it);
    c.words = takes::length_text(it->duration_ms) + " \u00b7 " + (it->signals_only ? "signals only" : "audio and signals");
    c.icon = kind::Kind::Replay;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace zelmor::gui::add::list
