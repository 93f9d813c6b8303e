// Any bytes as a name, an address and a filter line, as a network sender or
// a configuration could give them: nothing crashes, segments keep their
// shape, and addresses keep theirs.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovanti-zelmor/osc/addr/addr.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\n');
  std::string_view line = input.substr(0, cut);
  std::string_view address = cut == std::string_view::npos ? input : input.substr(cut + 1);

  auto segment = zelmor::addr::normalise(input);
  if (segment.empty() || segment.size() > zelmor::addr::max_segment || segment.front() == '-' ||
      segment.back() == '-')
    std::abort();
  for (char c : segment)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) std::abort();
  if (segment.find("--") != std::string::npos) std::abort();

  if (auto twin = zelmor::addr::twin(address)) {
    if (!zelmor::addr::is_canonical(*twin) || zelmor::addr::family(*twin) != "dev") std::abort();
  }
  if (auto marked = zelmor::addr::beside(address, "2")) {
    if (marked->size() != address.size() + 2) std::abort();
  }
  (void)zelmor::addr::is_refused_from_net(address);
  (void)zelmor::addr::is_hub_made(address);

  if (auto filter = zelmor::filter::Filter::parse({line})) {
    (void)filter->accepts(address);
    if (filter->rules().size() != 1) std::abort();
  }
}
