/*
 * Reads a text with toml++ and converts the result into our own data types, so that tests can
 * compare the two parsers with one equality. Two mutually recursive overloads walk the tree, one
 * for nodes and one for tables, and a parse exception becomes an ordinary failed result.
 */
#include "ovanti-toml/tests/peer.hpp"

#include <toml++/toml.h>

namespace ovanti_toml::testing {
namespace {

// Needed before the node overload: toml::table derives from toml::node, so without this
// convert(*t) would choose that overload again.
data::Table convert(const toml::table& table);

data::Value convert(const toml::node& node) {
  data::Value out;
  if (const auto* t = node.as_table()) {
    out.data = convert(*t);
  } else if (const auto* a = node.as_array()) {
    data::Array items;
    for (const auto& item : *a) items.push_back(convert(item));
    out.data = std::move(items);
  } else if (const auto* s = node.as_string()) {
    out.data = s->get();
  } else if (const auto* i = node.as_integer()) {
    out.data = i->get();
  } else if (const auto* f = node.as_floating_point()) {
    out.data = f->get();
  } else if (const auto* b = node.as_boolean()) {
    out.data = b->get();
  } else {
    Datetime dt;
    auto time_of = [](const toml::time& t) {
      return Time{t.hour, t.minute, t.second, t.nanosecond};
    };
    auto date_of = [](const toml::date& d) { return Date{d.year, d.month, d.day}; };
    if (const auto* d = node.as_date()) {
      dt.date = date_of(d->get());
    } else if (const auto* t = node.as_time()) {
      dt.time = time_of(t->get());
    } else if (const auto* x = node.as_date_time()) {
      dt.date = date_of(x->get().date);
      dt.time = time_of(x->get().time);
      // Left unset for a local date-time, so it stays distinct from Z, which is an offset of 0;
      // +01:30 gives 90.
      if (x->get().offset) dt.offset_minutes = x->get().offset->minutes;
    }
    out.data = dt;
  }
  return out;
}

data::Table convert(const toml::table& table) {
  data::Table out;
  // toml++ walks tables in key order and no spans are filled in here, so equality with our data
  // must ignore both.
  for (const auto& [key, node] : table) out.members.push_back({std::string(key.str()), std::nullopt, convert(node)});
  return out;
}

}  // namespace

ovanti_base::Result<data::Table> peer_read(std::string_view text) {
  try {
    return convert(toml::parse(text));
  } catch (const toml::parse_error& e) {
    return ovanti_base::fail(std::string(e.description()));
  }
}

}  // namespace ovanti_toml::testing
