/*
 * Turns flat lists of addresses into a tree of path segments and answers one query by walking it.
 * The build merges three sources in a fixed order: actions, then seen addresses, then the signals
 * made while listening. A node's description marks it as already filled, so later sources add to
 * it or leave it alone. Answering only reads the tree: it checks the query word and path, finds
 * the node, then renders one attribute or all of them, with contents recursing through the
 * children.
 */
#include "ovanti-zelmor/control_plane/oscquery/tree.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-base/utf8.hpp"

namespace zelmor::oscquery {
namespace {

using Json = nlohmann::json;
using zelmor_api::control::ActionKind;
using zelmor_api::frames::Direction;

// This list decides what a full reply holds, which query words are accepted and which extensions
// are announced. A name added here also needs a branch in Node::attribute, or asking for it would
// give 204 on every node.
constexpr std::array<std::string_view, 7> kAttributes = {"FULL_PATH", "CONTENTS", "TYPE",       "ACCESS",
                                                         "VALUE",     "RANGE",    "DESCRIPTION"};

// The signals the hub makes only while something listens: always browsable.
constexpr std::array<std::string_view, 7> kWhileListening = {
    "/zelmor/local/clock/bpm",        "/zelmor/local/clock/beat",       "/zelmor/local/clock/phase",
    "/zelmor/local/clock/running",    "/zelmor/local/audio/main/level", "/zelmor/local/audio/main/peak",
    "/zelmor/local/audio/main/onset",
};

// Empty pieces are dropped, so "//synth//env//" gives synth and env, and "/" gives nothing. The
// views point into the caller's text, which must outlive them.
std::vector<std::string_view> segments(std::string_view addr) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= addr.size()) {
    const std::size_t slash = addr.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? addr.size() : slash;
    if (end > at) out.push_back(addr.substr(at, end - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

// A 32-bit float widened; not finite is null.
Json number(float v) {
  // Widening is exact: 0.5f prints as 0.5, but 0.35f prints as a longer decimal.
  return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr);
}

const char* seen_description(Direction dir) {
  switch (dir) {
    case Direction::in:
      return "Seen arriving at the hub";
    case Direction::out:
      return "Made by the hub";
    case Direction::both:
      return "Seen arriving at the hub, and made by it";
  }
  return "Seen arriving at the hub";
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the text; otherwise the percent sign is copied as it stands, as
    // it is when either digit is not hexadecimal.
    if (in[i] == '%' && i + 2 < in.size() + 0 && i + 2 <= in.size() - 1 + 0) {
      const int hi = hex(in[i + 1]);
      const int lo = hex(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For "%2F" this is 2 * 16 + 15 = 47, the slash.
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skipping both digits means decoded text is not decoded again: "%2541" becomes "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

Node& Node::entry(Node& root, std::string_view addr) {
  Node* node = &root;
  for (auto seg : segments(addr)) {
    auto it = node->children.find(seg);
    // Map entries do not move when others are inserted, so the pointer kept here stays valid as
    // the tree grows.
    if (it == node->children.end()) it = node->children.emplace(std::string(seg), Node{}).first;
    node = &it->second;
  }
  return *node;
}

std::optional<std::pair<float, float>> known_range(std::string_view addr) {
  const auto seg = segments(addr);
  const std::size_t n = seg.size();
  if (n == 0 || seg[0] != "zelmor") return std::nullopt;
  const std::string_view last = seg[n - 1];
  // Positions count back from the end: /zelmor/local/audio/main/level has five segments, with
  // audio third from last. The length tests also keep the indexes from running below zero.
  const bool audio =
      n >= 5 && seg[n - 3] == "audio" && (last == "level" || last == "peak" || last == "onset");
  const bool knob = n >= 4 && seg[n - 2] == "knob";
  const bool phase = n >= 2 && seg[n - 2] == "clock" && last == "phase";
  if (audio || knob || phase) return std::pair(0.0f, 1.0f);
  return std::nullopt;
}

Node Node::build(std::span<const zelmor_api::frames::SeenAddr> seen,
                 std::span<const zelmor_api::control::ActionInfo> actions) {
  Node root;
  for (const auto& a : actions) {
    // No node is made, so the address answers 404 unless it was also seen arriving or being made.
    if (a.kind == ActionKind::send) continue;
    Node& node = entry(root, "/zelmor/action/" + a.action);
    node.description = a.what;
    node.value.reset();
    node.range = std::pair(0.0f, 1.0f);
    node.access = kWritable;
  }
  for (const auto& s : seen) {
    Node& node = entry(root, s.addr);
    // Filled by an action or by another spelling of the same address. Only the value and the
    // readable bit change, so a writable action goes from 2 to 3 and keeps its own words and
    // range.
    if (node.described()) {
      node.value = s.v;
      node.access |= kReadable;
      continue;
    }
    // The fixed range is tried first; seen limits count only when both are finite and the maximum
    // is larger.
    auto range = known_range(s.addr);
    if (!range && std::isfinite(s.min) && std::isfinite(s.max) && s.max > s.min)
      range = std::pair(s.min, s.max);
    node.description = seen_description(s.dir);
    node.value = s.v;
    node.range = range;
    node.access = kReadable;
  }
  for (auto addr : kWhileListening) {
    Node& node = entry(root, addr);
    // Without this skip, the value of a signal already seen would be wiped below.
    if (node.described()) continue;
    node.description = "Made by the hub while something listens";
    node.value.reset();
    node.range = known_range(addr);
    node.access = kReadable;
  }
  return root;
}

// An empty result means the node exists but lacks the attribute: full leaves the key out and
// answer replies 204.
std::optional<Json> Node::attribute(std::string_view path, std::string_view name) const {
  if (name == "FULL_PATH") return Json(std::string(path));
  if (name == "CONTENTS") {
    if (children.empty()) return std::nullopt;
    Json out = Json::object();
    for (const auto& [seg, child] : children) {
      // The root's path is already a slash, so adding another would give "//zelmor".
      const std::string child_path = path == "/" ? "/" + seg : std::string(path) + "/" + seg;
      out[seg] = child.full(child_path);
    }
    return out;
  }
  if (name == "TYPE") return described() ? std::optional<Json>(Json("f")) : std::nullopt;
  if (name == "ACCESS") return Json(access);
  if (name == "VALUE") {
    // An action that was never seen is writable only and has no value to show.
    if (!described() || !(access & kReadable) || !value) return std::nullopt;
    return Json::array({number(*value)});
  }
  if (name == "RANGE") {
    if (!described() || !range) return std::nullopt;
    return Json::array({Json{{"MAX", number(range->second)}, {"MIN", number(range->first)}}});
  }
  if (name == "DESCRIPTION") {
    if (described()) return Json(*description);
    if (path == "/") return Json("Ovanti Zelmor");
    return std::nullopt;
  }
  return std::nullopt;
}

Json Node::full(std::string_view path) const {
  Json out = Json::object();
  for (auto name : kAttributes)
    if (auto v = attribute(path, name)) out[std::string(name)] = std::move(*v);
  return out;
}

Json HostInfo::json() const {
  Json ext = Json::object();
  for (auto name : kAttributes) ext[std::string(name)] = true;
  ext["LISTEN"] = true;
  return Json{{"EXTENSIONS", ext}, {"NAME", name}, {"OSC_PORT", osc_port}, {"OSC_TRANSPORT", "UDP"}};
}

Answer answer(const Node& root, std::string_view path, std::string_view query, const HostInfo& host) {
  // With no "&" or "=" the whole text is kept; "VALUE=1&more" is cut down to VALUE.
  std::string_view word = query.substr(0, query.find('&'));
  word = word.substr(0, word.find('='));
  // Answered before the path is looked at, so it works even on a path that names no node.
  if (word == "HOST_INFO") return {host.json(), 200};
  std::string decoded = percent_decode(path);
  // The decoded path goes into the JSON as FULL_PATH, and the JSON library throws when it writes
  // out invalid UTF-8.
  if (!ovanti_base::utf8::valid(decoded)) return {std::nullopt, 400};
  while (!decoded.empty() && decoded.back() == '/') decoded.pop_back();
  if (decoded.empty()) decoded = "/";
  const Node* node = &root;
  for (auto seg : segments(decoded)) {
    auto it = node->children.find(seg);
    if (it == node->children.end()) return {std::nullopt, 404};
    node = &it->second;
  }
  if (word.empty()) return {node->full(decoded), 200};
  for (auto name : kAttributes) {
    if (word != name) continue;
    auto v = node->attribute(decoded, name);
    if (!v) return {std::nullopt, 204};
    return {Json{{std::string(name), std::move(*v)}}, 200};
  }
  // An unknown word is refused only after the path has been found, so a bad path with a bad word
  // gives 404.
  return {std::nullopt, 400};
}

}  // namespace zelmor::oscquery
