// Any text read as records: from JSON text (strict and lenient) and from
// TOML. Nothing may crash; what reads must write and read back equal; text
// read straight into a record reads as it does through the value, and a
// record written straight to text is written as its value's dump.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-serial/define.hpp"
#include "ovanti-serial/toml.hpp"

namespace fuzzing {

enum class Mode { fast, slow };
OVANTI_DESCRIBED(Mode)

struct Leaf {
  std::string name;
  std::optional<std::uint16_t> port;
  std::vector<float> levels;
  bool on = false;
  bool operator==(const Leaf&) const = default;
};
OVANTI_DESCRIBED(Leaf)

struct Shape : std::variant<Leaf, ovanti_serial::UnknownKind> {
  using variant::variant;
  bool operator==(const Shape&) const = default;
};
OVANTI_DESCRIBED(Shape)

struct Root {
  std::vector<Leaf> leaves;
  Mode mode = Mode::fast;
  std::int64_t offset = 0;
  std::vector<Shape> shapes;
  bool operator==(const Root&) const = default;
};
OVANTI_DESCRIBED(Root)

using namespace ovanti_serial::declare;

constexpr auto describe(type<Mode>) {
  return enumeration<Mode>("Mode", "", value(Mode::fast, "fast"), value(Mode::slow, "slow").alias("lazy"));
}
OVANTI_DEFINE(Mode)

constexpr auto describe(type<Leaf>) {
  return record<Leaf>(
      "Leaf", "", field("name", &Leaf::name, ""), field("port", &Leaf::port, "").omit_if_absent(),
      field("levels", &Leaf::levels, "").defaulted(), field("on", &Leaf::on, "").defaulted().omit_if_false());
}
OVANTI_DEFINE(Leaf)

constexpr auto describe(type<Shape>) {
  return internal<Shape>("Shape", "", "type", alternative("leaf"), catch_all());
}
OVANTI_DEFINE(Shape)

constexpr auto describe(type<Root>) {
  return record<Root>("Root", "", field("leaves", &Root::leaves, "").defaulted(),
                      field("mode", &Root::mode, "").defaulted(),
                      field("offset", &Root::offset, "").defaulted(),
                      field("shapes", &Root::shapes, "").defaulted().omit_if_empty());
}
OVANTI_DEFINE(Root)

void check_round_trip(const Root& root) {
  auto written = ovanti_serial::to_json(root);
  auto text = ovanti_serial::to_json_text(root);
  if (written.has_value() != text.has_value()) std::abort();
  if (!written) return;  // a non-finite level: refused, as it must be
  // Written straight to text, it is the dump of the value.
  if (*text != ovanti_serial::dump(*written)) std::abort();
  auto again = ovanti_serial::from_json_text<Root>(*text);
  if (!again || !(*again == root)) std::abort();
}

// Read straight from the text or through the value: the same record, or the
// same refusal.
void check_same_read(std::string_view text) {
  auto direct = ovanti_serial::from_json_text<Root>(text);
  auto value = ovanti_serial::parse_strict(text);
  auto through = value ? ovanti_serial::from_json<Root>(*value) : std::unexpected(value.error());
  if (direct.has_value() != through.has_value()) std::abort();
  if (direct ? !(*direct == *through) : direct.error().to_string() != through.error().to_string()) std::abort();
}

}  // namespace fuzzing

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzzing::check_same_read(text);
  if (auto root = ovanti_serial::from_json_text<fuzzing::Root>(text)) fuzzing::check_round_trip(*root);
  auto value = ovanti_serial::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    if (auto root = ovanti_serial::from_json<fuzzing::Root>(value)) fuzzing::check_round_trip(*root);
  }
  if (auto root = ovanti_serial::from_toml<fuzzing::Root>(text)) fuzzing::check_round_trip(root->value);
}
