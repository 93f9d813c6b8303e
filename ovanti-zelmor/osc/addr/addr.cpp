#include "ovanti-zelmor/osc/addr/addr.hpp"

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"

#include <algorithm>
#include <array>

namespace zelmor::addr {
namespace {

constexpr std::string_view root = "/zelmor/";

constexpr std::array<std::string_view, 18> reserved_words = {
    "hub",  "pad",   "dev",   "osc",   "mix",     "mesh",   "midi",   "knob",      "node",
    "vibe", "local", "clock", "audio", "surface", "action", "zelmor", "transport", "_"};

constexpr std::array<std::string_view, 5> hub_made_families = {"pad", "clock", "audio", "midi", "knob"};

// The Latin letters that fold to ASCII, grouped by what they become.
constexpr std::pair<std::string_view, std::string_view> fold_groups[] = {
    {"ÀÁÂÃÄÅĀĂĄàáâãäåāăą", "a"},
    {"ÇĆĈĊČçćĉċč", "c"},
    {"ĎĐďđ", "d"},
    {"ÈÉÊËĒĔĖĘĚèéêëēĕėęě", "e"},
    {"ĜĞĠĢĝğġģ", "g"},
    {"ĤĦĥħ", "h"},
    {"ÌÍÎÏĨĪĬĮİìíîïĩīĭįı", "i"},
    {"Ĵĵ", "j"},
    {"Ķķ", "k"},
    {"ĹĻĽĿŁĺļľŀł", "l"},
    {"ÑŃŅŇñńņň", "n"},
    {"ÒÓÔÕÖØŌŎŐòóôõöøōŏő", "o"},
    {"ŔŖŘŕŗř", "r"},
    {"ŚŜŞŠśŝşš", "s"},
    {"ŢŤŦţťŧ", "t"},
    {"ÙÚÛÜŨŪŬŮŰŲùúûüũūŭůűų", "u"},
    {"Ŵŵ", "w"},
    {"ÝŸŶýÿŷ", "y"},
    {"ŹŻŽźżž", "z"},
    {"Ææ", "ae"},
    {"Œœ", "oe"},
    {"ß", "ss"},
    {"Þþ", "th"},
    {"Ðð", "d"},
    {"µ", "u"},
    {"ﬁ", "fi"},
};

// One UTF-8 character at `i`: its code point and length; a byte that does
// not start a valid sequence reads as one character that is not a letter.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  const std::size_t len = ovanti_base::utf8::decode(s, i, cp);
  if (len == 0) return {0xFFFD, 1};
  return {cp, len};
}

struct FoldTable {
  std::vector<std::pair<char32_t, std::string_view>> entries;  // sorted by code point

  FoldTable() {
    for (auto [chars, to] : fold_groups) {
      for (std::size_t i = 0; i < chars.size();) {
        auto [cp, len] = decode(chars, i);
        entries.emplace_back(cp, to);
        i += len;
      }
    }
    std::sort(entries.begin(), entries.end());
  }

  std::optional<std::string_view> find(char32_t cp) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), cp,
                               [](const auto& e, char32_t c) { return e.first < c; });
    if (it == entries.end() || it->first != cp) return std::nullopt;
    return it->second;
  }
};

const FoldTable& fold_table() {
  static const FoldTable table;
  return table;
}

bool ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The segment right after /zelmor/ and whether a "/" follows it; none when
// the address lies outside /zelmor/.
struct First {
  std::string_view segment;
  bool slash = false;
  std::string_view rest;  // everything after that "/"
};

std::optional<First> first_segment(std::string_view address) {
  if (!address.starts_with(root)) return std::nullopt;
  auto tail = address.substr(root.size());
  auto slash = tail.find('/');
  if (slash == std::string_view::npos) return First{tail, false, {}};
  return First{tail.substr(0, slash), true, tail.substr(slash + 1)};
}

// Drops one segment that must be followed by "/"; none otherwise.
std::optional<std::string_view> skip_segment(std::string_view s) {
  auto slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return s.substr(slash + 1);
}

}  // namespace

std::string normalise(std::string_view name) {
  std::string out;
  bool pending = false;
  auto keep = [&](char c) {
    if (pending && !out.empty()) out += '-';
    out += ovanti_base::text::lower_ascii(c);
    pending = false;
  };
  const auto& table = fold_table();
  for (std::size_t i = 0; i < name.size();) {
    auto [cp, len] = decode(name, i);
    i += len;
    if (cp >= 0x300 && cp <= 0x36F) continue;  // combining marks change nothing
    if (ascii_alnum(cp)) {
      keep(static_cast<char>(cp));
    } else if (auto folded = table.find(cp)) {
      for (char c : *folded) keep(c);
    } else {
      pending = true;
    }
  }
  if (out.size() > max_segment) out.resize(max_segment);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? std::string("unnamed") : out;
}

bool is_reserved(std::string_view segment) {
  return std::find(reserved_words.begin(), reserved_words.end(), segment) != reserved_words.end();
}

bool is_canonical(std::string_view address) {
  return address.starts_with("/zelmor/local/") || address.starts_with("/zelmor/mesh/");
}

std::optional<std::string_view> family(std::string_view address) {
  auto first = first_segment(address);
  if (!first || !first->slash) return std::nullopt;
  auto rest = first->rest;
  if (first->segment == "mesh") {
    auto after_hub = skip_segment(rest);
    if (!after_hub) return std::nullopt;
    rest = *after_hub;
  } else if (first->segment != "local") {
    return std::nullopt;
  }
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return rest.substr(0, slash);
}

bool is_hub_made(std::string_view address) {
  auto f = family(address);
  return f && std::find(hub_made_families.begin(), hub_made_families.end(), *f) != hub_made_families.end();
}

bool refuses_device(std::string_view name) {
  auto n = normalise(name);
  return n == "hub" || n == "pad" || n == "mesh" || n == "midi" || n == "local" || n == "clock";
}

bool is_refused_from_net(std::string_view address) {
  auto first = first_segment(address);
  if (!first || !first->slash) return false;
  if (first->segment == "hub") return address != "/zelmor/hub/hello" && address != "/zelmor/hub/bye";
  if (first->segment == "mesh" || first->segment == "local") return true;
  return is_reserved(normalise(first->segment));
}

std::optional<std::string> twin(std::string_view address) {
  auto first = first_segment(address);
  if (!first || !first->slash) return std::nullopt;
  if (first->segment == "hub" || first->segment == "mesh" || first->segment == "local") return std::nullopt;
  auto device = normalise(first->segment);
  if (is_reserved(device)) return std::nullopt;
  return "/zelmor/local/dev/" + device + "/" + std::string(first->rest);
}

std::optional<std::string> beside(std::string_view address, std::string_view suffix) {
  std::string_view rest;
  int skips = 0;
  if (address.starts_with("/zelmor/local/")) {
    rest = address.substr(14), skips = 1;
  } else if (address.starts_with("/zelmor/mesh/")) {
    rest = address.substr(13), skips = 2;
  } else {
    return std::nullopt;
  }
  for (int i = 0; i < skips; ++i) {
    auto next = skip_segment(rest);
    if (!next) return std::nullopt;
    rest = *next;
  }
  auto name_end = rest.find('/');
  if (name_end == std::string_view::npos) name_end = rest.size();
  if (name_end == 0) return std::nullopt;
  auto at = static_cast<std::size_t>(rest.data() - address.data()) + name_end;
  std::string out(address.substr(0, at));
  out += '@';
  out += suffix;
  out += address.substr(at);
  return out;
}

std::string Names::free(const Pairs& pairs, std::string_view base) {
  auto held = [&](std::string_view name) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.second == name; });
  };
  if (!is_reserved(base) && !held(base)) return std::string(base);
  for (std::size_t n = 2;; ++n) {
    std::string suffix = "-" + std::to_string(n);
    std::string_view cut = base.substr(0, max_segment - suffix.size());
    while (!cut.empty() && cut.back() == '-') cut.remove_suffix(1);
    std::string candidate = std::string(cut) + suffix;
    if (!is_reserved(candidate) && !held(candidate)) return candidate;
  }
}

std::string Names::name(std::string_view key, std::string_view display) {
  for (const auto& [k, n] : pairs_)
    if (k == key) return n;
  auto chosen = free(pairs_, normalise(display));
  pairs_.emplace_back(std::string(key), chosen);
  return chosen;
}

std::string Names::pin(std::string_view key, std::string_view display) {
  std::erase_if(pairs_, [&](const auto& p) { return p.first == key; });
  auto chosen = free(pairs_, normalise(display));
  pairs_.emplace_back(std::string(key), chosen);
  return chosen;
}

}  // namespace zelmor::addr
