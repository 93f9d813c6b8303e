#include "ovanti-zelmor/gui/pages/pages.hpp"

namespace zelmor::gui::pages {

void AddSheet::invited(Outcome<std::string> outcome) { invited_outcome = std::move(outcome); }

}  // namespace zelmor::gui::pages
