/*
 * Turns a rename target into debug text, and moves a remembered name along when the thing it names
 * is renamed. The move compares two lists of names by position, one from before a change and one
 * from after, so both must be in the same order.
 */
#include "ovanti-zelmor/gui/model/rename/target.hpp"

#include "ovanti-base/text.hpp"

namespace zelmor::gui::rename {

std::string debug(const Target& target) {
  static constexpr const char* kNames[] = {"Input", "Destination", "Video", "VideoMix", "Vibe", "Shader", "Mix"};
  // The names are picked by index(), so they must stand in the variant's order; the assert checks
  // their number alone.
  static_assert(std::size(kNames) == std::variant_size_v<Target::variant>);
  if (const auto* shader = std::get_if<target::Shader>(&target))
    return "Shader { mix: " + ovanti_base::text::quoted(shader->mix) + ", slot: " + ovanti_base::text::quoted(shader->slot) + " }";
  const std::string& name = std::visit(
      [](const auto& t) -> const std::string& {
        if constexpr (requires { t.name; }) {
          return t.name;
        } else {
          return t.mix;
        }
      },
      static_cast<const Target::variant&>(target));
  return std::string(kNames[target.index()]) + "(" + ovanti_base::text::quoted(name) + ")";
}

}  // namespace zelmor::gui::rename

#include "ovanti-zelmor/gui/model/rename/renaming.hpp"

#include <algorithm>

namespace zelmor::gui::rename {

void follow(std::string& remembered, const std::vector<std::string>& before, const std::vector<std::string>& after) {
  const auto in = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  if (in(after, remembered)) return;
  const auto at = std::find(before.begin(), before.end(), remembered);
  if (at == before.end() || before.size() != after.size()) return;
  const std::string& now = after[static_cast<std::size_t>(at - before.begin())];
  // A name that was already listed is another thing moving up, not a rename: with a remembered,
  // {a, b} turning into {b, c} leaves a.
  if (in(before, now)) return;
  remembered = now;
}

}  // namespace zelmor::gui::rename
