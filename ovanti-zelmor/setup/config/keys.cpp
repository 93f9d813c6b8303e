/*
 * Finds keys that stand in a configuration text but belong to another layer, tells where they
 * live, and takes them out. Each layer has a constexpr table of rules; find_in matches a table
 * against a parsed document and gives findings that carry a line, a display form and an address
 * made of names and row numbers. strip merges the findings of several tables, turns the addresses
 * back into entries of the same document, and removes them from the text and, where it can, from
 * the parsed tree too. path, note and listing turn findings into messages.
 */
#include "ovanti-zelmor/setup/config/keys.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/setup/config/doc.hpp"

namespace zelmor::config::keys {
namespace {

using K = RuleKind;
using L = LivesIn;
constexpr std::nullopt_t none = std::nullopt;

constexpr std::string_view remap_hint =
    "as a [[map]] row of the OSC input its address arrives on: control = from, action = \"osc/<dest>/<to without "
    "its leading />\", range; keep = false is also \"-<from>\" in the [[dest]]'s filter, in the routing";
constexpr std::string_view video_inputs_hint =
    "as the inputs of a video mix: [[mix]] name, kind = \"video\", inputs; the output shows it by [[video]] name, mix";
constexpr std::string_view shader_hint =
    "each [[video.shader]] as a [[look]] with mix = the video mix's name, its [[video.shader.param]] as [[look.param]]";

// The rules the inputs and outputs tables have in common, 19 of them, all pointing to the
// machine's file. A macro lets them be spliced into a braced initializer; a rule added here raises
// the size of both arrays that use it. It is undefined again after the last table.
#define ZELMOR_SHARED_MOVED                                                                   \
  Rule{K::Top, "osc", none, none, L::Machine}, Rule{K::Top, "link", none, none, L::Machine},    \
      Rule{K::Top, "console", none, none, L::Machine},                                         \
      Rule{K::Top, "oscquery", none, none, L::Machine}, Rule{K::Top, "api", none, none, L::Machine}, \
      Rule{K::Top, "folders", none, none, L::Machine}, Rule{K::Top, "record", none, none, L::Machine}, \
      Rule{K::Top, "mesh", none, none, L::Machine}, Rule{K::Top, "surface", none, none, L::Machine}, \
      Rule{K::Top, "layers", none, none, L::Machine}, Rule{K::Top, "set", none, none, L::Machine}, \
      Rule{K::Top, "mode", none, none, L::Machine}, Rule{K::Top, "monitor", none, none, L::Machine}, \
      Rule{K::Top, "ui", none, none, L::Machine}, Rule{K::Top, "downloads", none, none, L::Machine}, \
      Rule{K::Top, "depth", none, none, L::Machine},                                            \
      Rule{K::InTable, "audio", "sample_rate", "under [audio]", L::Machine},                    \
      Rule{K::InTable, "audio", "channels", "under [audio]", L::Machine},                       \
      Rule{K::InTable, "audio", "packet_frames", "under [audio]", L::Machine}

// Mostly keys inside rows: a [[dest]] itself is not matched here, only its filter, send and the
// like. The sections that leave the machine's file whole are in the next table, so a caller can
// pass either list or both.
constexpr std::array<Rule, 18> MACHINE_MOVED{{
    {K::InDest, "filter", none, none, L::Routing},
    {K::InDest, "subscribe", none, none, L::Routing},
    {K::InDest, "exclude", none, none, L::Routing},
    {K::InDest, "modes", none, none, L::Routing},
    {K::InDest, "send", none, none, L::Routing},
    {K::InDest, "rewrite", none, none, L::Routing},
    {K::InDest, "mix", none, none, L::Routing},
    {K::InDest, "mixes", none, none, L::Routing},
    {K::InChannel, "mute", none, none, L::Routing},
    {K::Top, "mix", none, none, L::Routing},
    {K::Top, "remap", none, remap_hint, L::Mappings},
    {K::InTable, "link", "tempo", none, L::Vibe},
    {K::InTable, "link", "quantum", none, L::Vibe},
    {K::InVideo, "mix", none, "as [[video]] name, mix", L::Routing},
    {K::InVideo, "inputs", none, video_inputs_hint, L::Routing},
    {K::InVideo, "shader", none, shader_hint, L::Vibe},
    {K::Top, "look", none, none, L::Vibe},
    {K::InTable, "ui", "scene", "as [layers] vibe = \"<name>\", the vibe the hub starts in", L::Machine},
}};

// Used together with the table above, these overlap with it: `filter` in a [[dest]] is found by
// one and the whole `dest` array by the other. strip copes by taking out the deeper entry first.
constexpr std::array<Rule, 10> MACHINE_LAYER_KEYS{{
    {K::Top, "input", none, none, L::Inputs},
    {K::Top, "midi", none, none, L::Inputs},
    {K::Top, "pad", none, none, L::Inputs},
    {K::Top, "ndi", none, none, L::Inputs},
    {K::Top, "controller", none, none, L::Inputs},
    {K::Top, "dest", none, none, L::Outputs},
    {K::Top, "video", none, none, L::Outputs},
    {K::Top, "sync", none, none, L::Outputs},
    {K::Top, "hide_announced", none, none, L::Outputs},
    {K::InTable, "audio", "sample_clock", "under [audio]", L::Outputs},
}};

// 28 is the 19 shared rules plus the 9 written here. A row added needs the size raised with it, or
// the initializer has too many elements and does not compile.
constexpr std::array<Rule, 28> INPUTS_MOVED{{
    ZELMOR_SHARED_MOVED,
    {K::InTable, "audio", "sample_clock", "under [audio]", L::Outputs},
    {K::Top, "dest", none, none, L::Outputs},
    {K::Top, "video", none, none, L::Outputs},
    {K::Top, "sync", none, none, L::Outputs},
    {K::Top, "hide_announced", none, none, L::Outputs},
    {K::InChannel, "mute", none, none, L::Routing},
    {K::Top, "mix", none, none, L::Routing},
    {K::Top, "plugin", none, none, L::Routing},
    {K::Top, "look", none, none, L::Vibe},
}};

// The 19 shared rules and 21 of its own. [[dest]] and [[video]] stay in this layer, so only single
// keys of their rows are listed.
constexpr std::array<Rule, 40> OUTPUTS_MOVED{{
    ZELMOR_SHARED_MOVED,
    {K::Top, "input", none, none, L::Inputs},
    {K::Top, "midi", none, none, L::Inputs},
    {K::Top, "pad", none, none, L::Inputs},
    {K::Top, "ndi", none, none, L::Inputs},
    {K::Top, "controller", none, none, L::Inputs},
    {K::InDest, "filter", none, none, L::Routing},
    {K::InDest, "subscribe", none, none, L::Routing},
    {K::InDest, "exclude", none, none, L::Routing},
    {K::InDest, "modes", none, none, L::Routing},
    {K::InDest, "send", none, none, L::Routing},
    {K::InDest, "rewrite", none, none, L::Routing},
    {K::InDest, "mix", none, none, L::Routing},
    {K::InDest, "mixes", none, none, L::Routing},
    {K::Top, "mix", none, none, L::Routing},
    {K::Top, "remap", none, remap_hint, L::Mappings},
    {K::Top, "plugin", none, none, L::Routing},
    {K::InVideo, "mix", none, "as [[video]] name, mix", L::Routing},
    {K::InVideo, "inputs", none, video_inputs_hint, L::Routing},
    {K::InVideo, "shader", none, shader_hint, L::Vibe},
    {K::Top, "look", none, none, L::Vibe},
    {K::Top, "offer", none, none, L::Vibe},
}};

// TopRows gives one finding for each row, so a message can name every mix or dest that has to
// move; Top would give one for the whole array. It matches arrays only, which is why the plain key
// announced_devices uses Top. The shader rule points to the vibe itself: the key stays in this
// layer but takes the form its hint describes.
constexpr std::array<Rule, 12> VIBE_MOVED{{
    {K::TopRows, "mix", none, none, L::Routing},
    {K::TopRows, "plugin", none, none, L::Routing},
    {K::TopRows, "dest", none,
     "but its timing goes to the outputs file's [[dest]] (an announced device's as [sync.device.<name>] follow = "
     "\"music\")",
     L::Routing},
    {K::TopRows, "input", none, "a channel's mute; its filter, prefix and rewrites go to the inputs file's [[input.channel]]",
     L::Routing},
    {K::Top, "announced_devices", none, "false is hide_announced = true", L::Outputs},
    {K::TopRows, "video", none,
     "its inputs as a video mix ([[mix]] name, kind = \"video\", inputs) and the output's pick as [[video]] name, mix",
     L::Routing},
    {K::InVideo, "ndi", none, "as the outputs file's [[video]] name, ndi", L::Outputs},
    {K::InVideo, "window", none, "as the outputs file's [[video]] name, window", L::Outputs},
    {K::InVideo, "display", none, "as the outputs file's [[video]] name, display", L::Outputs},
    {K::InVideo, "size", none, "as the outputs file's [[video]] name, size", L::Outputs},
    {K::InVideo, "max_fps", none, "as the outputs file's [[video]] name, max_fps", L::Outputs},
    {K::InVideo, "shader", none, shader_hint, L::Vibe},
}};

// Routing keeps its [[dest]], [[input]] and [[video]] rows, so these rules reach for keys within
// them. The rule for a video's `inputs` names routing as its home: the same file, written as a mix
// instead.
constexpr std::array<Rule, 24> ROUTING_MOVED{{
    {K::InDest, "timing", none, "an announced device's as [sync.device.<name>] follow = \"music\"", L::Outputs},
    {K::InDest, "form", none, none, L::Outputs},
    {K::InDest, "mute", none, "an output's mute is this machine's choice of speakers", L::Outputs},
    {K::InDest, "enabled", none, none, L::Outputs},
    {K::InChannel, "enabled", none, none, L::Inputs},
    {K::InVideo, "enabled", none, none, L::Outputs},
    {K::InInput, "filter", none, none, L::Inputs},
    {K::InInput, "rewrite", none, none, L::Inputs},
    {K::InChannel, "filter", none, none, L::Inputs},
    {K::InChannel, "prefix", none, none, L::Inputs},
    {K::InChannel, "rewrite", none, none, L::Inputs},
    {K::Top, "announced_devices", none, "false is hide_announced = true", L::Outputs},
    {K::Top, "link", none, none, L::Vibe},
    {K::Top, "offer", none, none, L::Vibe},
    {K::Top, "look", none, none, L::Vibe},
    {K::InVideo, "ndi", none, none, L::Outputs},
    {K::InVideo, "window", none, none, L::Outputs},
    {K::InVideo, "display", none, none, L::Outputs},
    {K::InVideo, "size", none, none, L::Outputs},
    {K::InVideo, "max_fps", none, none, L::Outputs},
    {K::InVideo, "inputs", none, video_inputs_hint, L::Routing},
    {K::InVideo, "shader", none, shader_hint, L::Vibe},
    {K::InDest, "remap", none, remap_hint, L::Mappings},
    {K::InPlugin, "bind", none,
     "as a [[map]] row of the input its address arrives on (a MIDI controller's own control, an OSC input's "
     "address): action = \"plugin/<slot>/<param>\", range, curve",
     L::Mappings},
}};

#undef ZELMOR_SHARED_MOVED

using doc::Node;

// Gives the name in quotes, or nothing when the row has no name or one that is not a string, so a
// row without a name can still be reported.
std::string row_name(const Node& row) {
  const Node* name = row.get("name");
  if (name != nullptr && name->kind == Node::Kind::String) return ovanti_base::text::quoted(name->string);
  return {};
}

std::string rstrip(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// The array a row rule looks in. find_in calls this and row_form for the four row kinds alone;
// channels lie one level deeper and have a case of their own. A new row kind needs an entry in
// both functions and in find_in's switch.
std::string_view row_table(RuleKind kind) {
  switch (kind) {
    case RuleKind::InDest: return "dest";
    case RuleKind::InInput: return "input";
    case RuleKind::InVideo: return "video";
    case RuleKind::InPlugin: return "plugin";
    default: return {};
  }
}

std::string_view row_form(RuleKind kind) {
  switch (kind) {
    case RuleKind::InDest: return "[[dest]]";
    case RuleKind::InInput: return "[[input]]";
    case RuleKind::InVideo: return "[[video]]";
    case RuleKind::InPlugin: return "[[plugin]]";
    default: return "[[input.channel]]";
  }
}

// An absent array counts as one without rows, so the loops in find_in need no check of their own.
std::vector<const Node*> rows_of(const Node* node) {
  if (node == nullptr) return {};
  return node->rows();
}

// Removing and erasing work by position, where find gives only a pointer. npos means the key is
// not there.
std::size_t index_in(const Node& table, std::string_view key) {
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    if (table.entries[i].key == key) return i;
  }
  return doc::npos;
}

// Findings keep positions, not pointers into the document, so they stay usable after it is gone.
// The result is in line order, and findings on one line keep the order of the rules.
std::vector<Found> find_in(const doc::Document& d, Rules rules) {
  std::vector<Found> out;
  const Node& root = d.root;
  // The root's keys, looked up once a rule: a file of many tables is not
  // walked again for each rule.
  std::unordered_map<std::string_view, const doc::Entry*> top;
  top.reserve(root.entries.size());
  // The map's keys and pointers refer into the document, which must not change while this function
  // runs.
  for (const doc::Entry& e : root.entries) top.try_emplace(e.key, &e);
  auto find_top = [&](std::string_view key) -> const doc::Entry* {
    auto it = top.find(key);
    return it == top.end() ? nullptr : it->second;
  };
  auto get_top = [&](std::string_view key) -> const Node* {
    const doc::Entry* e = find_top(key);
    return e == nullptr ? nullptr : &e->value;
  };
  auto add = [&](FoundAt at, std::string display, std::size_t offset, const Rule& rule) {
    out.push_back(Found{std::move(at), std::move(display), d.line_of(offset),
                        rule.hint ? std::optional<std::string>(std::string(*rule.hint)) : std::nullopt, rule.lives});
  };
  for (const Rule& rule : rules) {
    switch (rule.kind) {
      case RuleKind::Top: {
        const doc::Entry* e = find_top(rule.name);
        if (e == nullptr) break;
        FoundAt at{FoundAt::Kind::Top, std::string(rule.name), 0, 0, {}};
        const Node& v = e->value;
        // The display follows how the key is written: [link] for a table, [[mix]] for an array of
        // tables, the bare name for anything else. The line is that of the header, or of the key
        // where there is none, as with `link.tempo = 120`.
        if (v.is_table()) {
          add(at, fmt::format("[{}]", rule.name), v.has_header ? v.header_begin : e->key_begin, rule);
        } else if (v.is_array() && v.array_of_tables) {
          std::size_t offset = !v.items.empty() && v.items[0].has_header ? v.items[0].header_begin : e->key_begin;
          add(at, fmt::format("[[{}]]", rule.name), offset, rule);
        } else {
          add(at, std::string(rule.name), e->key_begin, rule);
        }
        break;
      }
      case RuleKind::TopRows: {
        const Node* array = get_top(rule.name);
        if (array == nullptr || !array->is_array()) break;
        for (const Node* row : array->rows()) {
          // A row written inline has no header, so the line of its `name` key stands in for it.
          std::size_t offset = doc::npos;
          if (row->has_header) {
            offset = row->header_begin;
          } else if (const doc::Entry* name = row->find("name")) {
            offset = name->key_begin;
          }
          // Each row's address is the whole array, not the row: three [[mix]] rows give three
          // findings, which strip joins into one removal.
          add(FoundAt{FoundAt::Kind::Top, std::string(rule.name), 0, 0, {}},
              rstrip(fmt::format("[[{}]] {}", rule.name, row_name(*row))), offset, rule);
        }
        break;
      }
      case RuleKind::InDest:
      case RuleKind::InInput:
      case RuleKind::InVideo:
      case RuleKind::InPlugin: {
        // The number i goes into the address, and strip finds the row again with nth_row, so both
        // have to count rows in the same way.
        std::vector<const Node*> rows = rows_of(get_top(row_table(rule.kind)));
        for (std::size_t i = 0; i < rows.size(); ++i) {
          const doc::Entry* e = rows[i]->find(rule.name);
          if (e == nullptr) continue;
          add(FoundAt{FoundAt::Kind::InRow, std::string(row_table(rule.kind)), i, 0, std::string(rule.name)},
              fmt::format("{} {} {}", row_form(rule.kind), row_name(*rows[i]), rule.name), e->key_begin, rule);
        }
        break;
      }
      case RuleKind::InChannel: {
        std::vector<const Node*> inputs = rows_of(get_top("input"));
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          std::vector<const Node*> channels = rows_of(inputs[i]->get("channel"));
          for (std::size_t j = 0; j < channels.size(); ++j) {
            const doc::Entry* e = channels[j]->find(rule.name);
            if (e == nullptr) continue;
            add(FoundAt{FoundAt::Kind::InChannel, "input", i, j, std::string(rule.name)},
                fmt::format("[[input.channel]] {} {}", row_name(*channels[j]), rule.name), e->key_begin, rule);
          }
        }
        break;
      }
      case RuleKind::InTable: {
        const Node* table = get_top(rule.name);
        // Here rule.name is the table and rule.second the key in it; a rule without a second name
        // matches nothing.
        if (table == nullptr || !table->is_table() || !rule.second) break;
        const doc::Entry* e = table->find(*rule.second);
        if (e == nullptr) break;
        add(FoundAt{FoundAt::Kind::InTable, std::string(rule.name), 0, 0, std::string(*rule.second)},
            fmt::format("[{}] {}", rule.name, *rule.second), e->key_begin, rule);
        break;
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.line < b.line; });
  return out;
}

// An entry taken out of a table, at its depth below the root.
struct Gone {
  int depth;
  const Node* table;
  std::size_t index;
};

// Whether taking out entry `index` of `table` blanks whole lines that hold
// nothing else: a key's statement, a [header] table with the tables below
// it, or an array of [[header]] rows, from the root or a table with a
// header of its own (a table made by dotted keys could vanish with its last
// key). Anything else, a key of an inline table too, is read again instead.
bool whole_lines(const Node& table, std::size_t index, bool root) {
  if (!root && !table.has_header) return false;
  // In `{ a = 1, b = 2 }` several keys can share a line, so taking one out does not clear the
  // line.
  if (table.inline_table) return false;
  const doc::Entry& e = table.entries[index];
  if (e.stmt_begin != doc::npos) return true;
  const Node& v = e.value;
  if (v.is_table()) return v.has_header && !v.inline_table;
  if (!v.is_array() || !v.array_of_tables) return false;
  // One row without a header is enough to say no, since its text is not a block of lines that
  // starts at a header.
  return std::all_of(v.items.begin(), v.items.end(), [](const Node& row) { return row.has_header; });
}

// The row `index` of the array node, counting only its tables.
const Node* nth_row(const Node* array, std::size_t index, std::size_t* item_index) {
  if (array == nullptr || !array->is_array()) return nullptr;
  std::size_t seen = 0;
  for (std::size_t k = 0; k < array->items.size(); ++k) {
    if (!array->items[k].is_table()) continue;
    if (seen++ == index) {
      if (item_index) *item_index = k;
      return &array->items[k];
    }
  }
  return nullptr;
}

}  // namespace

// These hand out the constexpr arrays above, which last as long as the program, so the result can
// be kept.
Rules machine_moved() { return MACHINE_MOVED; }
Rules machine_layer_keys() { return MACHINE_LAYER_KEYS; }
Rules inputs_moved() { return INPUTS_MOVED; }
Rules outputs_moved() { return OUTPUTS_MOVED; }
Rules vibe_moved() { return VIBE_MOVED; }
Rules routing_moved() { return ROUTING_MOVED; }

// A text that does not parse gives an empty list, the same as a text with nothing to move; a
// caller that must tell them apart has to parse it too.
std::vector<Found> find(std::string_view text, Rules rules) {
  ovanti_base::Result<doc::Document> d = doc::Document::parse(text);
  if (!d) return {};
  return find_in(*d, rules);
}

Stripped strip(std::string_view text, std::initializer_list<Rules> lists, bool keep_positions) {
  // The list's elements live until the call ends, so a span over them is enough.
  return strip(text, std::span<const Rules>(lists.begin(), lists.size()), keep_positions);
}

Stripped strip(std::string_view text, std::span<const Rules> lists, bool keep_positions) {
  ovanti_base::Result<doc::Document> parsed = doc::Document::parse(text);
  // A text that cannot be read comes back unchanged, with no findings and no document.
  if (!parsed) return Stripped{std::string(text), {}, std::nullopt};
  return strip(std::move(*parsed), lists, keep_positions);
}

// Takes the document by value because it may erase entries from it and hand it on as the result.
// The pointers gathered on the way lead into `read`, so it must not be moved from until the last
// of them has been used.
Stripped strip(doc::Document read, std::span<const Rules> lists, bool keep_positions) {
  Stripped result{read.text, {}, std::nullopt};
  const doc::Document& d = read;
  std::vector<Found> all;
  for (Rules rules : lists) {
    std::vector<Found> found = find_in(d, rules);
    all.insert(all.end(), found.begin(), found.end());
  }
  std::stable_sort(all.begin(), all.end(), [](const Found& a, const Found& b) { return a.line < b.line; });
  for (const Found& f : all) {
    // Two lists can hold the same rule, such as the one for `input` in both the machine's layer
    // keys and the outputs table. Only neighbours are compared, which the sort by line makes
    // possible; a different key on the same line has another display and is kept.
    if (!result.found.empty() && result.found.back().line == f.line && result.found.back().display == f.display) {
      continue;
    }
    result.found.push_back(f);
  }
  // With nothing to take out, the reading that came in is still right for the text and goes back
  // without another parse.
  if (result.found.empty()) {
    result.document = std::move(read);
    return result;
  }

  doc::Removals removals(d);
  // What is taken out, deepest first (a channel's key before its input's,
  // rows' keys before the root's): taking entries out of a table moves the
  // tables after them.
  std::vector<Gone> gone;
  // Notes each removal twice, for the text and for the tree. Both must cover the same entries, or
  // the document returned would not match its text.
  auto remove = [&](const Node& table, std::size_t index, int depth) {
    removals.entry(table, index);
    gone.push_back(Gone{depth, &table, index});
  };
  std::vector<std::string> top_keys;
  for (const Found& f : result.found) {
    switch (f.at.kind) {
      case FoundAt::Kind::Top:
        // Root keys are gathered once each and removed after this loop, since several findings can
        // stand for one array.
        if (std::find(top_keys.begin(), top_keys.end(), f.at.table) == top_keys.end()) top_keys.push_back(f.at.table);
        break;
      case FoundAt::Kind::InRow: {
        const Node* row = nth_row(d.root.get(f.at.table), f.at.row, nullptr);
        if (row == nullptr) break;
        if (std::size_t i = index_in(*row, f.at.key); i != doc::npos) remove(*row, i, 1);
        break;
      }
      case FoundAt::Kind::InChannel: {
        // The address is followed level by level: the input row first, then the channel row
        // counted within that input.
        const Node* input = nth_row(d.root.get("input"), f.at.row, nullptr);
        const Node* channel = input ? nth_row(input->get("channel"), f.at.channel, nullptr) : nullptr;
        if (channel == nullptr) break;
        if (std::size_t i = index_in(*channel, f.at.key); i != doc::npos) remove(*channel, i, 2);
        break;
      }
      case FoundAt::Kind::InTable: {
        const Node* table = d.root.get(f.at.table);
        if (table == nullptr || !table->is_table()) break;
        if (std::size_t i = index_in(*table, f.at.key); i != doc::npos) remove(*table, i, 1);
        break;
      }
    }
  }
  for (const std::string& key : top_keys) {
    if (std::size_t i = index_in(d.root, key); i != doc::npos) remove(d.root, i, 0);
  }
  result.text = removals.render(keep_positions);
  // Blanked in place, whole lines only, every offset as it was: the reading
  // is the one given less what was taken out, with no second parse (a large
  // file is parsed once).
  const bool in_place = keep_positions && result.text.size() == d.text.size() &&
                        std::all_of(gone.begin(), gone.end(), [](const Gone& g) {
                          return whole_lines(*g.table, g.index, g.depth == 0);
                        });
  if (in_place) {
    // Within one table the highest index goes first: erasing entry 3 and then entry 1 leaves both
    // numbers right, while the other way round entry 3 would have become entry 2. Tables are
    // compared with std::less, as a plain < between pointers to unrelated objects has no specified
    // order.
    std::sort(gone.begin(), gone.end(), [](const Gone& a, const Gone& b) {
      if (a.depth != b.depth) return a.depth > b.depth;
      if (a.table != b.table) return std::less<>()(a.table, b.table);
      return a.index > b.index;
    });
    // Erasing the same entry twice would take out its neighbour as well. The sort has put doubles
    // side by side, as unique needs.
    gone.erase(
        std::unique(gone.begin(), gone.end(),
                    [](const Gone& a, const Gone& b) { return a.table == b.table && a.index == b.index; }),
        gone.end());
    for (const Gone& g : gone) {
      // The document is this function's own: the look-ups above only read it.
      auto& entries = const_cast<Node*>(g.table)->entries;
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(g.index));
    }
    // The rest of the reading has to match the shorter tree: it gets the new text, its feeds are
    // emptied, and the sections are indexed again, which must come after the erasing.
    read.text = result.text;
    read.feeds.clear();
    read.feeds_of = nullptr;
    doc::index_sections(read);
    result.document = std::move(read);
    return result;
  }
  // Where the tree could not be edited, the new text is parsed instead. If that fails, the text
  // and findings are still returned, and the document stays empty.
  if (ovanti_base::Result<doc::Document> left = doc::Document::parse(result.text))
    result.document = std::move(*left);
  return result;
}

// Gives a path for people to read, not to open: `~` is not expanded and `<input>` stays as
// written. With the vibe name "night" it ends in vibes/night/vibe.toml; without a name, in
// vibes/default/vibe.toml. Routing says "default" whatever the names are.
std::string path(LivesIn lives, const LayerNames& names) {
  // Only an absent name becomes "default"; an empty string is used as it is. The view refers into
  // `names`, which outlives each use here.
  auto or_default = [](const std::optional<std::string>& name) -> std::string_view {
    return name ? std::string_view(*name) : std::string_view("default");
  };
  constexpr std::string_view music = "~/Music/ovanti.audio/zelmor";
  switch (lives) {
    case LivesIn::Machine: return "zelmor.toml";
    case LivesIn::Inputs: return fmt::format("~/.config/zelmor/inputs/{}.toml", or_default(names.inputs));
    case LivesIn::Outputs: return fmt::format("~/.config/zelmor/outputs/{}.toml", or_default(names.outputs));
    case LivesIn::Routing: return fmt::format("{}/routing/{}/{}", music, "default", "routing.toml");
    case LivesIn::Vibe: return fmt::format("{}/vibes/{}/{}", music, or_default(names.vibe), "vibe.toml");
    // Mappings leaves the switch for the return below it, which also gives the function a value
    // after its last case.
    case LivesIn::Mappings: break;
  }
  return fmt::format("~/.config/zelmor/mappings/{}/<input>.toml", or_default(names.mappings));
}

// One finding in one phrase, for example: [audio] sample_clock (lives in
// ~/.config/zelmor/outputs/default.toml, under [audio]).
std::string note(const Found& found, const LayerNames& names) {
  if (found.hint) return fmt::format("{} (lives in {}, {})", found.display, path(found.lives, names), *found.hint);
  return fmt::format("{} (lives in {})", found.display, path(found.lives, names));
}

// One indented line for each finding, in the order given, with the hint in brackets at the end; no
// findings give an empty string. Unlike note, it shows the line number.
std::string listing(const std::vector<Found>& found, const LayerNames& names) {
  std::string out;
  for (const Found& f : found) {
    out += fmt::format("  line {}: {} → {}", f.line, f.display, path(f.lives, names));
    if (f.hint) out += fmt::format(" ({})", *f.hint);
    out += '\n';
  }
  return out;
}

}  // namespace zelmor::config::keys
