// The generic reader, writers and schema routine of unions: externally and
// internally tagged and untagged, with their catch-alls.
// Included through ovanti-serial/define.hpp.
#pragma once

#include "ovanti-serial/define_records.hpp"

namespace ovanti_serial {
namespace detail {

template <class U>
using base_variant = typename U::variant;

// The names a tag may take, in declaration order. Catch-alls are left out, so the size of this
// list is also the bound for a tag given as a position.
template <class U, std::size_t N>
std::vector<std::string_view> alternative_names(const Union<U, N>& d) {
  std::vector<std::string_view> names;
  for (const auto& a : d.alternatives)
    if (!a.is_catch_all) names.push_back(a.name);
  return names;
}

// Returns `N` for "not found", which callers test before indexing. A catch-all is passed over even
// if the name equals its own; a tag has to reach it by matching nothing else.
template <class U, std::size_t N>
std::size_t alternative_index(const Union<U, N>& d, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (!d.alternatives[i].is_catch_all && d.alternatives[i].name == name) return i;
  return N;
}

template <class U, std::size_t N>
std::size_t catch_all_index(const Union<U, N>& d) {
  for (std::size_t i = 0; i < N; ++i)
    if (d.alternatives[i].is_catch_all) return i;
  return N;
}

// Fills a catch-all from an object whose tag matched no alternative. A missing tag, or one that is
// not a string, gives false, and the caller reports it.
template <class A>
bool read_catch_all(A& out, std::string_view tag, const json& j) {
  if constexpr (std::is_same_v<A, UnknownTag> || std::is_same_v<A, UnknownKind>) {
    auto t = j.find(tag);
    if (t == j.end() || !t->is_string()) return false;
    out.tag = t->template get<std::string>();
    if constexpr (std::is_same_v<A, UnknownKind>) {
      // The other members are kept as JSON text under their keys, for `write_union` to put back.
      // With the tag `kind`, {"kind": "x", "n": [1, 2]} becomes the tag `x` and a field `n`
      // holding `[1,2]`.
      for (auto it = j.begin(); it != j.end(); ++it)
        if (it.key() != tag) out.fields.emplace(it.key(), it->dump());
    }
    return true;
  } else {
    // The condition depends on `A`, so it fails when this branch is instantiated for some other
    // type and not merely because the template is parsed.
    static_assert(sizeof(A) == 0, "a catch-all alternative is UnknownTag or UnknownKind");
  }
}

template <class U, std::size_t N>
bool read_union(const Union<U, N>& d, U& out, const json& j, Reader& r) {
  using V = base_variant<U>;
  // The alternative's position serves both as index into `d.alternatives` and as index into the
  // variant, so the two lists must agree in length and order. The length is checked here; the
  // order is up to whoever writes the description.
  static_assert(std::variant_size_v<V> == N, "list one alternative per variant alternative, in order");
  // Turns the runtime index into a compile-time one, reads a value of that alternative's type and
  // stores it in `out` once the read has succeeded. For a unit, or a type that carries no value,
  // the payload is not looked at, so callers check it beforehand where it matters.
  auto read_payload = [&](std::size_t i, const json& payload) {
    return with_index<N>(i, [&](auto I) {
      using A = std::variant_alternative_t<I, V>;
      A value{};
      if constexpr (is_value_type<A>()) {
        if (!d.alternatives[I].is_unit && !read_value(value, payload, r)) return false;
      }
      out.template emplace<I>(std::move(value));
      return true;
    });
  };
  auto untagged_fail = [&] {
    return r.fail("data did not match any variant of untagged enum " + std::string(d.name));
  };

  switch (d.tagging) {
    case Tagging::external: {
      const std::string* name = nullptr;
      if (j.is_string()) {
        name = &j.get_ref<const std::string&>();
      } else if (j.is_object()) {
        // Exactly one key is needed, since that key is the alternative's name and its value the
        // payload.
        if (j.size() != 1) return r.invalid_value(json::object(), "map with a single key");
        name = &j.begin().key();
      } else {
        return r.invalid_type(j, "string or map");
      }
      std::size_t i = alternative_index(d, *name);
      if (i == N) return r.unknown_variant(*name, alternative_names(d));
      const auto& alt = d.alternatives[i];
      if (j.is_string()) {
        // A bare name is enough for a unit alone. For another alternative the message says which
        // form is expected, depending on whether its fields are given inline.
        if (!alt.is_unit)
          return r.fail(std::string("invalid type: unit variant, expected ") +
                        (alt.is_inline ? "struct variant" : "newtype variant"));
        // The alternative is a unit here, so `j` is passed merely to fill the parameter.
        return read_payload(i, j);
      }
      const json& payload = *j.begin();
      // {"stop": null} is the same as "stop" for a unit `stop`, while {"stop": {}} is refused.
      if (alt.is_unit && !payload.is_null()) return r.invalid_type(payload, "unit");
      // In a call, a struct alternative given as a plain value is refused as
      // its bare name is: by the form it needs, not by its record's fields.
      if (alt.is_inline && r.in_call_words() && !payload.is_object() && !payload.is_array())
        return r.invalid_type(payload, "struct variant");
      if (r.tracking()) r.enter(*name);
      if (!read_payload(i, payload)) return false;
      if (r.tracking()) r.leave();
      return true;
    }
    case Tagging::internal: {
      // Equal to `N` when the union has no catch-all; the tests against `N` below choose between
      // refusing an unknown tag and keeping it.
      const std::size_t other = catch_all_index(d);
      // The tag names its alternative, or gives its position among them.
      auto tag_index = [&](const json& t, std::size_t& i) {
        if (t.is_string()) {
          i = alternative_index(d, t.get_ref<const std::string&>());
        } else if (t.is_number_unsigned()) {
          const std::size_t typed = alternative_names(d).size();
          const auto k = t.get<std::uint64_t>();
          if (k >= typed) {
            if (other != N) return true;
            return r.invalid_value(t, "variant index 0 <= i < " + std::to_string(typed));
          }
          // Positions count the typed alternatives only. Given `a`, a catch-all and `b`, the
          // position 1 has to skip the middle one and yields index 2.
          for (std::size_t a = 0, seen = 0; a < N; ++a) {
            if (d.alternatives[a].is_catch_all) continue;
            if (seen++ == k) i = a;
          }
        }
        return true;
      };
      if (j.is_array() && r.take_array_form()) {
        // The array form: the tag first, then the alternative's own values.
        if (j.empty()) return r.missing_field(d.tag);
        std::size_t i = N;
        if (!tag_index(j[0], i)) return false;
        if (i == N) {
          // An unknown tag alone in its array, as in ["x"], can be kept by the catch-all. With
          // further values it cannot, because they have no keys to be stored under.
          if (other != N && j[0].is_string() && j.size() == 1) {
            return with_index<N>(other, [&](auto I) {
              using A = std::variant_alternative_t<I, V>;
              A value{};
              if constexpr (is_unknown_v<A>) value.tag = j[0].template get<std::string>();
              out.template emplace<I>(std::move(value));
              return true;
            });
          }
          if (other != N) return untagged_fail();
          if (!j[0].is_string()) return r.invalid_type(j[0], "variant identifier");
          return r.unknown_variant(j[0].get_ref<const std::string&>(), alternative_names(d));
        }
        // The alternative gets a new array without the tag: ["move", 1, 2] is read as [1, 2].
        return read_payload(i, json(j.begin() + 1, j.end()));
      }
      if (!j.is_object()) {
        if (r.in_call_words()) return r.fail("expected an object with " + std::string(d.tag));
        if (other != N) return untagged_fail();
        return r.invalid_type(j, "internally tagged enum " + std::string(d.name));
      }
      const std::string tag(d.tag);
      json::const_iterator t = j.find(tag);
      std::size_t i = N;
      if (t != j.end()) {
        // No alternative reads the tag as a field of its own, so it is entered and left here for
        // the tracking to have seen it.
        if (r.tracking()) {
          r.enter(tag);
          r.leave();
        }
        if (!tag_index(*t, i)) return false;
      }
      if (i != N) {
        // The alternative receives the whole object, tag included. If it refuses and there is a
        // catch-all, reading goes on to that one; without a catch-all the alternative's refusal
        // stands.
        if (read_payload(i, j)) return true;
        if (other == N) return false;
      }
      // The order of the tests gives each case its own message: no tag at all, a tag of the wrong
      // type, and last a string that names nothing. `t` may be read from the second test on
      // because the first has ruled out `end()`.
      if (other == N) {
        if (t == j.end()) return r.missing_field(d.tag);
        if (!t->is_string()) return r.invalid_type(*t, "variant identifier");
        return r.unknown_variant(t->get_ref<const std::string&>(), alternative_names(d));
      }
      return with_index<N>(other, [&](auto I) {
        using A = std::variant_alternative_t<I, V>;
        if constexpr (is_unknown_v<A>) {
          A value{};
          // Asked before the members are copied, so a repeated key is refused rather than reduced
          // to one entry in the catch-all.
          if (auto twice = key_given_twice(j)) return r.duplicate_field(*twice);
          if (!read_catch_all(value, d.tag, j)) return untagged_fail();
          // The catch-all took over the members as text, without reading them one by one, so they
          // are marked together.
          if (r.tracking()) r.mark_all(j);
          out.template emplace<I>(std::move(value));
          return true;
        } else {
          return untagged_fail();
        }
      });
    }
    case Tagging::untagged: {
      std::vector<Reader> refused;
      for (std::size_t i = 0; i < N; ++i) {
        // Each alternative is tried with a reader of its own. What a failed attempt recorded stays
        // with that reader, and `r` takes over the state of the successful one through `adopt`.
        // The restriction to objects has to be set before the read starts.
        Reader attempt = r.fork();
        if (d.alternatives[i].objects_only) attempt.object_only();
        bool ok = with_index<N>(i, [&](auto I) {
          using A = std::variant_alternative_t<I, V>;
          A value{};
          if constexpr (is_value_type<A>()) {
            if (!read_value(value, j, attempt)) return false;
          } else if (!j.is_null()) {
            return false;
          }
          out.template emplace<I>(std::move(value));
          return true;
        });
        // The first alternative that accepts the value wins, so their order matters: a lenient one
        // listed early hides the stricter ones after it.
        if (ok) {
          r.adopt(attempt);
          return true;
        }
        // Attempts are collected for a call alone; otherwise `refuse_untagged` gets an empty list.
        if (r.in_call_words()) refused.push_back(std::move(attempt));
      }
      return r.refuse_untagged(d.name, refused);
    }
  }
  return false;
}

// Calls `f(alternative, value)` for the alternative that `v` holds, with its
// description and its value.
template <class U, std::size_t N, class F>
bool with_alternative(const Union<U, N>& d, const U& v, F&& f) {
  // Binding to the base variant gives `index()` and `std::get` the plain `std::variant` type,
  // whatever the union adds to it.
  const base_variant<U>& base = v;
  return with_index<N>(base.index(), [&](auto I) { return f(d.alternatives[I], std::get<I>(base)); });
}

// An internally tagged union from an object's members: the tag names its
// alternative, whose record reads the same members; an unknown or missing
// tag goes to the catch-all.
template <class U, std::size_t N>
TextRead read_union_members(const Union<U, N>& d, U& out, const TextMembers& members, TextIn& in) {
  using V = base_variant<U>;
  using enum TextRead;
  // Repeated keys are left to the value path, which decides how they are treated.
  if (d.tagging != Tagging::internal || in.repeats_a_key(members)) return fall_back;
  const TextIn::Member* tag = in.find(members, d.tag);
  std::string name;
  // A tag that is not a string, including one given as a position, goes to the value path; this
  // reader resolves names alone.
  if (tag && (tag->value[0] != '"' || !in.string(tag->value, name))) return fall_back;
  std::size_t i = tag ? alternative_index(d, name) : N;
  // Both an unknown tag and a missing one arrive here with `i` at `N`. They are told apart again
  // inside the catch-all branch, where a missing tag gives up.
  if (i == N) i = catch_all_index(d);
  if (i == N) return fall_back;
  return with_index<N>(i, [&](auto I) {
    using A = std::variant_alternative_t<I, V>;
    A value{};
    if constexpr (is_unknown_v<A>) {
      if (!tag) return false;
      value.tag = name;
      if constexpr (std::is_same_v<A, UnknownKind>) {
        for (std::size_t m = members.begin; m < members.end; ++m) {
          const TextIn::Member& member = in.at(m);
          if (member.key == d.tag) continue;
          // The value path stores the output of `dump()`, which has no optional spaces. Text that
          // is not already compact would be kept differently here, so the whole read falls back
          // instead.
          if (!TextIn::compact(member.value)) return false;
          value.fields.emplace(std::string(member.key), std::string(member.value));
        }
      }
    } else if constexpr (is_value_type<A>()) {
      if constexpr (Described<A>) {
        // Also ends the read for a known tag whose record did not take the members. The value path
        // then repeats the work and applies the rule about the catch-all.
        if (!d.alternatives[I].is_unit && ovanti_serial_read_members(value, members, in) != read) return false;
      } else if (!d.alternatives[I].is_unit) {
        return false;
      }
    }
    out.template emplace<I>(std::move(value));
    return true;
  }) ? read : fall_back;
}

template <class U, std::size_t N>
TextRead read_union_text(const Union<U, N>& d, U& out, std::string_view v, TextIn& in) {
  using V = base_variant<U>;
  using enum TextRead;
  switch (d.tagging) {
    case Tagging::external: {
      std::string name;
      std::string_view payload;
      // Kept because the test on the alternative's form further down needs to know how the name
      // was given, after `v` has been taken apart.
      const bool as_string = v[0] == '"';
      if (as_string) {
        if (!in.string(v, name)) return fall_back;
      } else if (v[0] == '{') {
        TextMembers members;
        if (!in.members(v, members)) return fall_back;
        const bool one = members.end - members.begin == 1;
        if (one) {
          // Name and payload are taken out before the members are closed, and the close comes
          // before either way out of this branch.
          name = in.at(members.begin).key;
          payload = in.at(members.begin).value;
        }
        in.close(members);
        if (!one) return fall_back;
      } else {
        return not_its_kind;
      }
      const std::size_t i = alternative_index(d, name);
      if (i == N) return fall_back;
      const auto& alt = d.alternatives[i];
      // A unit as its name or over null; anything else as a one-key object.
      if (alt.is_unit ? !as_string && payload != "null" : as_string) return fall_back;
      return with_index<N>(i, [&](auto I) {
        using A = std::variant_alternative_t<I, V>;
        A value{};
        if constexpr (is_value_type<A>()) {
          if (!alt.is_unit && read_text_value(value, payload, in) != read) return false;
        }
        out.template emplace<I>(std::move(value));
        return true;
      }) ? read : fall_back;
    }
    case Tagging::internal: {
      // The array form, tag first, is handled by `read_union` alone.
      if (v[0] == '[') return fall_back;
      if (v[0] != '{') return not_its_kind;
      TextMembers members;
      if (!in.members(v, members)) return fall_back;
      const TextRead got = read_union_members(d, out, members, in);
      in.close(members);
      return got;
    }
    case Tagging::untagged:
      // The first alternative that takes the value, as the value path tries
      // them; one that might take it here but does not is left to that path.
      for (std::size_t i = 0; i < N; ++i) {
        TextRead got = not_its_kind;
        with_index<N>(i, [&](auto I) {
          using A = std::variant_alternative_t<I, V>;
          A value{};
          if constexpr (is_value_type<A>()) {
            got = read_text_value(value, v, in);
          } else {
            got = v == "null" ? read : not_its_kind;
          }
          if (got == read) out.template emplace<I>(std::move(value));
          return true;
        });
        // Stops on `fall_back` as well as on success. Were the loop to go on, a later alternative
        // could take a value that the value path would give to this one. Only a clear
        // `not_its_kind` moves on to the next.
        if (got != not_its_kind) return got;
      }
      return not_its_kind;
  }
  return fall_back;
}

template <class U, std::size_t N, class J>
bool write_union(const Union<U, N>& d, const U& v, Writer& w, J& out) {
  return with_alternative(d, v, [&]<class A>(const auto& alt, const A& value) {
    switch (d.tagging) {
      case Tagging::external:
        if (alt.is_unit) {
          out = alt.name;
          return true;
        }
        out = J::object();
        if constexpr (is_value_type<A>()) {
          // Writes directly into the new member under the alternative's name. On failure that name
          // is added to the writer's error, to show where in the value it arose.
          if (!write_value(value, w, out[std::string(alt.name)])) return w.context(alt.name);
        } else {
          out[std::string(alt.name)] = nullptr;
        }
        return true;
      case Tagging::internal:
        // An object that is already there is kept, so a union flattened into a record adds its
        // members to those written before.
        if (!out.is_object()) out = J::object();
        if constexpr (is_unknown_v<A>) {
          out[std::string(d.tag)] = value.tag;
          if constexpr (std::is_same_v<A, UnknownKind>) {
            // The kept text is turned back into a value first; assigned as it is, it would come
            // out as a quoted string.
            for (const auto& [key, text] : value.fields) out[key] = J(compact_value(text));
          }
          return true;
        } else {
          out[std::string(d.tag)] = alt.name;
          if constexpr (is_value_type<A>()) {
            // The alternative's record adds its members to the same object, next to the tag. This
            // relies on the record writer extending `out` and not replacing it.
            if (!alt.is_unit) return write_value(value, w, out);
          }
          return true;
        }
      case Tagging::untagged:
        // Neither a tag nor the alternative's name is written, so reading the value back depends
        // on the order of the alternatives.
        if constexpr (is_value_type<A>()) return write_value(value, w, out);
        out = nullptr;
        return true;
    }
    return false;
  });
}

// The same forms as above, written as a stream: the object is opened, filled and closed in order,
// since nothing already emitted can be revisited.
template <class U, std::size_t N>
bool write_union(const Union<U, N>& d, const U& v, Writer& w, JsonText& out) {
  return with_alternative(d, v, [&]<class A>(const auto& alt, const A& value) {
    switch (d.tagging) {
      case Tagging::external:
        if (alt.is_unit) {
          out.string(alt.name);
          return true;
        }
        out.begin_object();
        out.key(alt.name);
        if constexpr (is_value_type<A>()) {
          if (!write_value(value, w, out)) return w.context(alt.name);
        } else {
          out.null();
        }
        out.end_object();
        return true;
      case Tagging::internal:
        out.begin_object();
        out.key(d.tag);
        if constexpr (is_unknown_v<A>) {
          out.string(value.tag);
          if constexpr (std::is_same_v<A, UnknownKind>) {
            for (const auto& [key, text] : value.fields) {
              out.key(key);
              // The stored text is already JSON, so it is passed through `reformat` and not quoted
              // by `string`.
              out.reformat(text);
            }
          }
        } else {
          out.string(alt.name);
          if constexpr (is_value_type<A>()) {
            if (!alt.is_unit) {
              // Must come right before the value is written. It makes the value's members join the
              // object already open after the tag, giving {"kind":"move","x":1} where a second
              // object would otherwise be started.
              out.merge_next();
              if (!write_value(value, w, out)) return false;
            }
          }
        }
        out.end_object();
        return true;
      case Tagging::untagged:
        if constexpr (is_value_type<A>()) return write_value(value, w, out);
        out.null();
        return true;
    }
    return false;
  });
}

template <class U, std::size_t N>
json schema_union(const Union<U, N>& d, SchemaGen& gen) {
  using V = base_variant<U>;
  json schema = json::object();
  json members = json::array();
  auto payload_schema = [&](std::size_t i) {
    json s;
    with_index<N>(i, [&](auto I) {
      using A = std::variant_alternative_t<I, V>;
      // A catch-all or an alternative without a value is described as just an object, as there are
      // no known fields to list.
      if constexpr (!is_value_type<A>() || is_unknown_v<A>) {
        s = json{{"type", "object"}};
      } else if (d.tagging == Tagging::internal || d.alternatives[I].is_inline) {
        s = schema_body<A>(gen);
        // The body's own description is dropped, as the cases below set the alternative's
        // description at the level of the member.
        s.erase("description");
      } else {
        s = schema_value<A>(gen);
      }
      return true;
    });
    return s;
  };
  switch (d.tagging) {
    case Tagging::external: {
      std::vector<std::pair<std::string_view, std::string_view>> units;
      json plain = json::array();
      // Units without a description share one `enum` list. A unit with a description gets an entry
      // of its own further down, because a list of names has no room for a text per name.
      for (const auto& alt : d.alternatives)
        if (alt.is_unit && alt.description.empty()) plain.push_back(alt.name);
      if (!plain.empty()) members.push_back(json{{"type", "string"}, {"enum", plain}});
      for (std::size_t i = 0; i < N; ++i) {
        const auto& alt = d.alternatives[i];
        if (alt.is_unit) {
          if (!alt.description.empty())
            members.push_back(
                json{{"type", "string"}, {"const", alt.name}, {"description", alt.description}});
          continue;
        }
        // The one-key form: the name is required and other keys are excluded, which matches the
        // size check in `read_union`.
        json m{{"type", "object"},
               {"properties", json{{std::string(alt.name), payload_schema(i)}}},
               {"required", json::array({std::string(alt.name)})},
               {"additionalProperties", false}};
        if (!alt.description.empty()) m["description"] = alt.description;
        members.push_back(std::move(m));
      }
      schema["oneOf"] = std::move(members);
      break;
    }
    case Tagging::internal: {
      bool open = false;
      for (std::size_t i = 0; i < N; ++i) {
        const auto& alt = d.alternatives[i];
        json m;
        if (alt.is_catch_all) {
          open = true;
          m = json{{"type", "object"},
                   {"properties", json{{std::string(d.tag), json{{"type", "string"}}}}},
                   {"required", json::array({std::string(d.tag)})}};
        } else {
          m = alt.is_unit ? json{{"type", "object"}} : payload_schema(i);
          // Adds the tag to the alternative's own properties, fixed to its name; for a unit,
          // `properties` is created by this access.
          m["properties"][std::string(d.tag)] = json{{"type", "string"}, {"const", alt.name}};
          // The tag is put first, followed by what the alternative itself requires. The list is
          // built apart and then assigned, so that the old entries can still be read during the
          // loop.
          json required = json::array({std::string(d.tag)});
          if (m.contains("required"))
            for (auto& k : m["required"]) required.push_back(k);
          m["required"] = std::move(required);
        }
        if (!alt.description.empty()) m["description"] = alt.description;
        members.push_back(std::move(m));
      }
      // A catch-all accepts any string as the tag, so an object with a known tag fits two entries.
      // `oneOf` demands exactly one match and would reject it; `anyOf` does not. Without a
      // catch-all the constant tags keep the entries apart.
      schema[open ? "anyOf" : "oneOf"] = std::move(members);
      break;
    }
    case Tagging::untagged:
      for (std::size_t i = 0; i < N; ++i) {
        // The forms go untitled: a reader tells them apart by their shapes.
        members.push_back(payload_schema(i));
      }
      // The shapes may overlap, and the reader settles that by taking the first that fits, so
      // `anyOf` is used and not `oneOf`.
      schema["anyOf"] = std::move(members);
      break;
  }
  if (!d.description.empty()) schema["description"] = d.description;
  return schema;
}

}  // namespace detail
}  // namespace ovanti_serial
