// Texts and numbers in the exact forms the hub shows them: quoted values in
// messages, floats in messages and JSON, durations.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovanti_base::text {

// The value between double quotes, as messages show names and paths: a double
// quote and a backslash get a backslash in front; tab, line feed, carriage
// return and NUL are written \t, \n, \r and \0; every other control or
// unprintable character is written \u{…} in lower-case hex. Everything else,
// "·" among it, stands unchanged. Bytes that are not UTF-8 are written \x…
// so that no message ever carries broken text.
std::string quoted(std::string_view value);
// `quoted` under the short name messages are built with
// (`using ovanti_base::text::q;`).
inline std::string q(std::string_view value) {
  return quoted(value);
}

// A float as a message shows a number: the shortest decimal that reads back
// as the same value, never in exponent form, without ".0" when whole
// (1.5 → "1.5", 2 → "2", -0.25 → "-0.25"). NaN is "NaN", infinities "inf"
// and "-inf".
std::string number(float value);
std::string number(double value);

// A float in its debugging form: like `number`, but always with a decimal
// point ("0.0", "9001.5"), and in exponent form below 1e-4 and from 1e16 on
// ("1e-5", "1e16").
std::string debug_number(float value);
std::string debug_number(double value);

// A number as a JSON document writes it: the shortest round-trip digits, a
// whole value with ".0", exponent form outside the plain range ("1e16",
// "1.5e-7"). 32-bit floats use their own, shorter digits ("0.1", not
// "0.10000000149011612"). Not-finite values have no JSON form: the caller
// must never ask for one (they are written as "null" here).
std::string json_number(double value);
std::string json_number(float value);

// A 32-bit float widened to 64 bits, in its shortest decimal form, as the
// setup files store floats: 0.1f → "0.10000000149011612", 2.0f → "2.0".
std::string widened(float value);

// An optional value in its debugging form: "None" or "Some(…)".
template <typename T, typename Show>
std::string debug_optional(const std::optional<T>& value, Show show) {
  return value ? "Some(" + show(*value) + ")" : std::string("None");
}

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without the characters of the Unicode White_Space property at
// either end, as names and hosts are judged. Bytes that are not UTF-8 are
// never taken off.
std::string_view trim_white_space(std::string_view text);

// The text without ASCII white space (space, tab, line feed, vertical tab,
// form feed, carriage return) at either end, as grammars of plain ASCII
// words trim; no other character is taken off.
std::string_view trim_ascii(std::string_view text);

// The text with A to Z made small; every other byte, those of UTF-8
// characters among them, stands unchanged.
std::string lower_ascii(std::string_view text);
// One byte of it.
constexpr char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the texts are the same but for the case of A to Z.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix` but for the case of A to Z.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
// Whether `needle` stands anywhere in `text` but for the case of A to Z.
bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle);

// A duration in its debugging form: "5s", "1.5s", "250ms", "10µs", "0ns".
std::string duration(std::chrono::nanoseconds value);

}  // namespace ovanti_base::text
