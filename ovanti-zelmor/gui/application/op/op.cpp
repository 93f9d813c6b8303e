/*
 * Generates the per-edit code of Op by expanding the one edit list several times, with X redefined
 * before each pass: the diagnostic texts, the names, the converting constructors and the get_if
 * instantiations. An Op owns its variant through a pointer that is never null, which copying,
 * comparing and visiting rely on. For diagnostics, debug visits the variant, the held type selects
 * its text overload, and that formats each field through show.
 */
#include "ovanti-zelmor/gui/application/op/op.hpp"

#include "ovanti-zelmor/gui/application/op/variant.hpp"

#include <type_traits>
#include <utility>

#include "ovanti-base/text.hpp"
#include "ovanti-serial/json.hpp"

namespace zelmor::gui::op {

namespace {

// These match only the plain type. That is enough for show, whose deduced T carries neither const
// nor a reference.
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};

// One field's value in the diagnostic text: texts quoted, numbers as debug
// numbers, optional values as Some(…) or None, lists in brackets, a pair in
// parentheses, enumerations by their name and other records as their JSON.
template <typename T>
std::string show(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return ovanti_base::text::quoted(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    // Tested before the integers, because bool is an integral type too and would otherwise print
    // as 1 or 0.
    return value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    return ovanti_base::text::debug_number(value);
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (is_optional<T>::value) {
    // Goes back through show for the inner value, so an optional text is quoted inside its
    // Some(…).
    return ovanti_base::text::debug_optional(value, [](const auto& v) { return show(v); });
  } else if constexpr (is_vector<T>::value) {
    std::string out = "[";
    // A size above 1 means that something follows the opening bracket, so the first item gets no
    // comma and an empty list gives "[]".
    for (const auto& item : value) out += (out.size() > 1 ? ", " : "") + show(item);
    return out + "]";
  } else if constexpr (std::is_same_v<T, std::array<float, 2>>) {
    return "(" + show(value[0]) + ", " + show(value[1]) + ")";
  } else if constexpr (std::is_same_v<T, view::OutMix>) {
    return view::debug(value);
  } else if constexpr (std::is_same_v<T, rename::Target>) {
    return rename::debug(value);
  } else if constexpr (std::is_same_v<T, guide::Ask>) {
    return std::string(guide::name(value));
  } else if constexpr (std::is_same_v<T, zelmor_api::monitor::MonitorMix>) {
    return zelmor_api::monitor::debug(value);
  } else if constexpr (std::is_same_v<T, DestEdit>) {
    return debug(value);
  } else {
    auto json = ovanti_serial::to_ordered_json(value);
    // A record that cannot be turned into JSON still yields a text, so a diagnostic line never
    // fails because of one field.
    if (!json) return "?";
    // An enumeration that serialises to a JSON string is shown bare, without the quotes that dump
    // would add.
    if (json->is_string()) return json->template get<std::string>();
    return ovanti_serial::dump(*json);
  }
}

// The debug text of a variant of each shape.
struct Fields {
  // Empty until the first field is added; add and named both use that to decide about the braces.
  std::string out;
  void add(std::string_view name, const std::string& value) {
    out += out.empty() ? " { " : ", ";
    out += name;
    out += ": ";
    out += value;
  }
  // Closes the brace only if add opened one. For SetOneMix with input "a" and one_mix true, out is
  // ` { input: "a", one_mix: true` and the result `SetOneMix { input: "a", one_mix: true }`;
  // without fields the bare name remains.
  std::string named(std::string_view variant) const { return std::string(variant) + (out.empty() ? "" : out + " }"); }
};

// Relies on the names `v` and `fields` in the function it is expanded into. It brings its own
// semicolon, so a run of F becomes a run of statements.
#define F(type, name) fields.add(#name, show(v.name));
// The parameter must not be called `fields`: the preprocessor would then replace the local
// variable of that name in the body.
#define NAMED_TEXT(Name, field_list)   \
  std::string text(const Name& v) {    \
    Fields fields;                     \
    field_list return fields.named(#Name); \
  }
#define ONE_TEXT(Name, field_list) \
  std::string text(const Name& v) { return std::string(#Name) + "(" + show(v.value) + ")"; }
#define UNIT_TEXT(Name, field_list) \
  std::string text(const Name&) { return #Name; }
// Pastes the shape onto _TEXT to choose the macro, so a new shape needs a matching _TEXT macro
// here.
#define X(Name, shape, fields) shape##_TEXT(Name, fields)
ZELMOR_GUI_OPS(X)
#undef X
#undef F

#define X(Name, shape, fields) #Name,
constexpr std::string_view kNames[] = {ZELMOR_GUI_OPS(X)};
#undef X
// Guards the unchecked lookup in name(): the table must have as many entries as there are kinds.
static_assert(std::size(kNames) == kCount);

}  // namespace

Op::Op() : value_(std::make_unique<Variant>()) {}
#define X(Name, shape, fields) \
  Op::Op(Name edit) : value_(std::make_unique<Variant>(std::in_place_type<Name>, std::move(edit))) {}
ZELMOR_GUI_OPS(X)
#undef X
Op::Op(const Op& other) : value_(std::make_unique<Variant>(*other.value_)) {}
// The moved-from edit keeps a value of its own, so that it stays usable.
Op::Op(Op&& other) noexcept : value_(std::exchange(other.value_, std::make_unique<Variant>())) {}
// Assigns into the variant already allocated, so this object keeps its own storage and shares
// nothing with the other.
Op& Op::operator=(const Op& other) {
  if (this != &other) *value_ = *other.value_;
  return *this;
}
// Swapping leaves the other edit with this one's old value, so neither pointer becomes null and
// nothing is allocated; moving an edit onto itself changes nothing.
Op& Op::operator=(Op&& other) noexcept {
  value_.swap(other.value_);
  return *this;
}
// Defined where variant.hpp is included, since destroying the owned variant needs its complete
// type.
Op::~Op() = default;

// Compares the held edits, not the pointers, so two separately built equal edits are equal.
bool Op::operator==(const Op& other) const { return *value_ == *other.value_; }
std::size_t Op::index() const { return value_->kind(); }
const Variant& Op::variant() const { return *value_; }
Variant& Op::variant() { return *value_; }

// The bodies are visible only in this source file, so other files can link only to the
// instantiations below, one const and one mutable for each edit in the list.
template <typename T>
const T* Op::get_if() const {
  return value_->get_if<T>();
}
template <typename T>
T* Op::get_if() {
  return value_->get_if<T>();
}
#define X(Name, shape, fields)                  \
  template const Name* Op::get_if<Name>() const; \
  template Name* Op::get_if<Name>();
ZELMOR_GUI_OPS(X)
#undef X

std::string_view name(const Op& op) { return kNames[op.index()]; }

// The text overloads are found by the exact edit type, and the same list generates them, so a new
// edit is covered without a change here.
std::string debug(const Op& op) {
  return visit([](const auto& v) { return text(v); }, op);
}

// Written out by hand, as DestEdit is a field type and not a line of the list: a field added to it
// appears in the text only once it is added here too. Unset optional fields are shown as None
// rather than left out.
std::string debug(const DestEdit& edit) {
  Fields fields;
  fields.add("target", show(edit.target));
  fields.add("mix", show(edit.mix));
  fields.add("send", show(edit.send));
  fields.add("filter", show(edit.filter));
  fields.add("timing", show(edit.timing));
  fields.add("modes", show(edit.modes));
  fields.add("offset_ms", show(edit.offset_ms));
  fields.add("channels", show(edit.channels));
  fields.add("mute", show(edit.mute));
  return fields.named("DestEdit");
}

}  // namespace zelmor::gui::op
