/*
 * Compares two JSON values, records each difference as a path with its new value, and describes
 * the patch records for serialisation. walk copies the path into a working string and calls
 * walk_into, which stops at equal values, goes through objects member by member and hands pairs of
 * lists to walk_list, which calls back for elements matched by key. The whole recursion shares
 * that one path string, so each step must leave it as it found it. New values are moved into the
 * output, so the caller's new value is spent afterwards.
 */
#include "zelmor-api/state/patch.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace zelmor_api::state {
namespace {

using ovanti_serial::json;

// Stands in for the old value of a member or element that did not exist before. As a static object
// it can be bound by reference in place of a real old value, without a copy.
const json& null_json() {
  static const json null_value;
  return null_value;
}

enum class Kind { null, boolean, string, array, object, unsigned_int, negative_int, floating, other };

Kind kind_of(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return Kind::null;
    case json::value_t::boolean:
      return Kind::boolean;
    case json::value_t::string:
      return Kind::string;
    case json::value_t::array:
      return Kind::array;
    case json::value_t::object:
      return Kind::object;
    case json::value_t::number_unsigned:
      return Kind::unsigned_int;
    case json::value_t::number_integer:
      // A writer may hold a non-negative value of a signed type; it is the
      // same unsigned number on the wire.
      return j.get<std::int64_t>() < 0 ? Kind::negative_int : Kind::unsigned_int;
    case json::value_t::number_float:
      return Kind::floating;
    default:
      return Kind::other;
  }
}

// A child path: `path`, "/" and `k`, built in place and taken back after.
class Child {
 public:
  // With `path` at "inputs" and `k` "local" the string reads "inputs/local" until this object
  // ends. An empty path takes no slash, so a walk from the root starts with the bare key.
  Child(std::string& path, std::string_view k) : path_(path), size_(path.size()) {
    if (!path.empty()) path.push_back('/');
    path.append(k);
  }
  ~Child() { path_.resize(size_); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  std::string& path_;
  std::size_t size_;
};

// `new_value` is taken apart: what goes into `out` is moved from it.
void walk_into(std::string& path, const json& old_value, json& new_value, std::vector<PathValue>& out);

// The keys of a list's elements, or nothing when an element has none or the
// keys cannot each name one element by a path segment.
std::optional<std::vector<std::string>> element_keys(const json& list) {
  std::vector<std::string> keys;
  keys.reserve(list.size());
  std::unordered_set<std::string_view> seen;
  for (const json& element : list) {
    auto k = key(element);
    if (!k || k->find('/') != std::string::npos) return std::nullopt;
    keys.push_back(std::move(*k));
  }
  // The views point into `keys`, so they are taken only once it is filled. Keys are compared as
  // text: the ids 7 and "7" both read `7` and count as a repeat.
  for (const std::string& k : keys) {
    if (!seen.insert(k).second) return std::nullopt;
  }
  return keys;
}

void walk_list(std::string& path, const json& old_list, json& new_list, std::vector<PathValue>& out) {
  auto old_keys = element_keys(old_list);
  // These keys are copies, so they still hold after the walk below has moved the new elements
  // away.
  auto new_keys = old_keys ? element_keys(new_list) : std::nullopt;
  if (!old_keys || !new_keys) {
    out.push_back({path, std::move(new_list)});
    return;
  }
  std::unordered_map<std::string_view, std::size_t> old_at;
  for (std::size_t i = 0; i < old_keys->size(); ++i) old_at.emplace((*old_keys)[i], i);
  // Keys are unique by now, so equal counts with every new key found among the old mean the same
  // set in another order. [a, b] to [b, a] goes out whole, as paths by name cannot tell an order.
  const bool reordered =
      old_keys->size() == new_keys->size() && !new_keys->empty() && *old_keys != *new_keys &&
      std::ranges::all_of(*new_keys, [&](const std::string& k) { return old_at.contains(k); });
  if (reordered) {
    out.push_back({path, std::move(new_list)});
    return;
  }
  std::unordered_set<std::string_view> kept;
  for (std::size_t i = 0; i < new_keys->size(); ++i) {
    const std::string& k = (*new_keys)[i];
    kept.insert(k);
    auto at = old_at.find(k);
    Child child(path, k);
    // An element with a new key is compared with null; being an object, it differs and goes out
    // whole as one entry.
    walk_into(path, at == old_at.end() ? null_json() : old_list[at->second], new_list[i], out);
  }
  // Removals come last: [a, b] to [b, c] gives the changes inside b, then c whole, then null for
  // a.
  for (const std::string& k : *old_keys) {
    if (kept.contains(k)) continue;
    Child child(path, k);
    out.push_back({path, nullptr});
  }
}

void walk_into(std::string& path, const json& old_value, json& new_value, std::vector<PathValue>& out) {
  // Equal values add nothing to `out`. A NaN equals nothing, so it is sent again on each walk.
  if (same_json(old_value, new_value)) return;
  if (old_value.is_array() && new_value.is_array()) {
    walk_list(path, old_value, new_value, out);
  } else if (old_value.is_object() && new_value.is_object()) {
    for (auto& [k, v] : new_value.items()) {
      auto at = old_value.find(k);
      Child child(path, k);
      walk_into(path, at == old_value.end() ? null_json() : *at, v, out);
    }
    // The loop above may have moved values out of `new_value`, but their keys remain, so
    // `contains` still tells which members are gone.
    for (const auto& [k, v] : old_value.items()) {
      if (new_value.contains(k)) continue;
      Child child(path, k);
      out.push_back({path, nullptr});
    }
  } else {
    out.push_back({path, std::move(new_value)});
  }
}

}  // namespace

std::optional<std::string> key(const json& element) {
  if (!element.is_object()) return std::nullopt;
  auto named = element.find("name");
  // `id` counts only when there is no `name` member at all: an element whose `name` is null has no
  // key, even with a usable `id` beside it.
  if (named == element.end()) named = element.find("id");
  if (named == element.end()) return std::nullopt;
  switch (kind_of(*named)) {
    case Kind::string:
      return named->get<std::string>();
    case Kind::unsigned_int:
    case Kind::negative_int:
    case Kind::floating:
      return ovanti_serial::dump(*named);
    default:
      return std::nullopt;
  }
}

bool same_json(const json& a, const json& b) {
  const Kind kind = kind_of(a);
  if (kind != kind_of(b)) return false;
  switch (kind) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.get<bool>() == b.get<bool>();
    case Kind::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    // A non-negative value held as a signed integer lands here too and reads as the same unsigned
    // number.
    case Kind::unsigned_int:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case Kind::negative_int:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case Kind::floating: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      return !std::isnan(x) && !std::isnan(y) && x == y;
    }
    case Kind::array:
      // The sizes are compared first because this form of std::equal reads as many elements of `b`
      // as `a` has.
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_json);
    case Kind::object: {
      if (a.size() != b.size()) return false;
      // With equal sizes and unique keys, finding each key of `a` in `b` leaves none over in `b`.
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !same_json(*it, *other)) return false;
      }
      return true;
    }
    // Values of the remaining kinds are unequal even to themselves, so a walk sends them each
    // time.
    default:
      return false;
  }
}

void walk(std::string_view path, const json& old_value, json&& new_value, std::vector<PathValue>& out) {
  std::string at(path);
  walk_into(at, old_value, new_value, out);
}

}  // namespace zelmor_api::state

// The descriptions from which JSON and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::state {
using namespace ovanti_serial::declare;

constexpr auto describe(type<PathValue>) {
  return record<PathValue>(
      "PathValue", "One changed path.",
      field("path", &PathValue::path, "Slash-separated, elements by name (see [`StatePatch`])."),
      field("value", &PathValue::value, "Its new value; `null` when removed."));
}
OVANTI_DEFINE(PathValue)

constexpr auto describe(type<StatePatch>) {
  return record<StatePatch>(
      "StatePatch",
      "What one committed change did to the state: the new revision and each\nchanged path with its new "
      "value. The same shape is the `state_patch`\nframe on `/ws` and an entry of `changes_since`.\n\nA path "
      "names collection elements by name, not index:\n`inputs/local/channels/audio/offset_ms`, "
      "`destinations/td/timing`,\n`destinations/td/mix`, `device_delay_ms`. A removed element's\nvalue is "
      "`null`.",
      field("rev", &StatePatch::rev, "The revision after the change."),
      field("changes", &StatePatch::changes, "The changed paths, each with its new value."),
      field("skipped", &StatePatch::skipped,
            "What the change left as it was, in words: an undo of a replay's\nroute once that replay has "
            "stopped. Empty: all of it\napplied.")
          .defaulted()
          .omit_if_empty(),
      field("note", &StatePatch::note,
            "A word on the change for the one who made it, in the answer to its\ncall only: that it applies "
            "live only and will not be kept, while the\nhub runs the built-in example or the repo's "
            "`zelmor.toml`.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(StatePatch)

constexpr auto describe(type<Changes>) {
  // `resync` has to be looked at before `patches` are applied: when it is true they cannot bring
  // the reader's copy up to date.
  return record<Changes>(
      "Changes", "The answer to `changes_since`.",
      field("cursor", &Changes::cursor, "Pass this to the next `changes_since`."),
      field("patches", &Changes::patches, "Every change after the cursor, oldest first."),
      field("resync", &Changes::resync, "The cursor was too old to replay: re-read `get_state`."));
}
OVANTI_DEFINE(Changes)

}  // namespace zelmor_api::state
