// How the machine's own tables read, and `Config`, the whole document: every
// table and key may be left out; `monitor` is not declared, so that it is
// listed among the keys the hub does not read. Also the one place where the
// configuration's documents meet the record reader.
#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ovanti-serial/define.hpp"
#include "ovanti-serial/toml.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/doc.hpp"
#include "ovanti-zelmor/setup/config/log.hpp"
#include "ovanti-zelmor/setup/config/typed.hpp"

// The beat clock's settings are its own type; their description, the
// configuration's, sits here with the other tables'.
namespace zelmor::link {
using namespace ovanti_serial::declare;

// Each field pairs a key as the file writes it with the member that takes its value. The string is
// the contract with existing files: the member can be renamed freely, while a changed string stops
// the old key from being recognised.
constexpr auto describe(type<LinkConfig>) {
  using L = LinkConfig;
  return record<L>("LinkConfig", "[link]: this machine's beat clock settings.",
                   field("tempo", &L::tempo, "").defaulted(), field("quantum", &L::quantum, "").defaulted(),
                   field("follow", &L::follow, "").defaulted(),
                   field("follow_proposes", &L::follow_proposes, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(LinkConfig)

}  // namespace zelmor::link

namespace zelmor::config {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ConsoleConfig>) {
  return record<ConsoleConfig>("ConsoleConfig", "[console]: the console and control plane.",
                               field("enabled", &ConsoleConfig::enabled, "").defaulted(),
                               field("port", &ConsoleConfig::port, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(ConsoleConfig)

constexpr auto describe(type<ApiConfig>) {
  return record<ApiConfig>("ApiConfig", "[api]: the MCP endpoint.", field("mcp", &ApiConfig::mcp, "").defaulted(),
                           field("mcp_port", &ApiConfig::mcp_port, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(ApiConfig)

constexpr auto describe(type<OscQueryConfig>) {
  return record<OscQueryConfig>("OscQueryConfig", "[oscquery]: the OSCQuery server.",
                                field("enabled", &OscQueryConfig::enabled, "").defaulted(),
                                field("port", &OscQueryConfig::port, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(OscQueryConfig)

constexpr auto describe(type<MeshTransport>) {
  return enumeration<MeshTransport>("MeshTransport", "How a mesh reaches its peers.",
                                    value(MeshTransport::overlay, "overlay", ""),
                                    value(MeshTransport::kelp, "kelp", ""));
}
OVANTI_DEFINE_READ_ONLY(MeshTransport)

constexpr auto describe(type<MeshCodec>) {
  return enumeration<MeshCodec>("MeshCodec", "The codec audio is sent in.", value(MeshCodec::l16, "l16", ""),
                                value(MeshCodec::opus, "opus", ""));
}
OVANTI_DEFINE_READ_ONLY(MeshCodec)

constexpr auto describe(type<MoreMesh>) {
  using M = MoreMesh;
  // A row carries fewer keys than `[mesh]` itself: `key`, `codec`, `share`, `enabled` and `name`
  // have no field here, so a row cannot set them for its own mesh. It is told apart by `id`, not
  // `name`, which is why `take_out` reports a removed row by its line.
  return record<M>("MoreMesh", "One [[mesh.more]] row.", field("id", &M::id, "").defaulted(),
                   field("transport", &M::transport, "").defaulted(), field("listen", &M::listen, "").defaulted(),
                   field("port", &M::port, "").defaulted(), field("relay", &M::relay, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(MoreMesh)

constexpr auto describe(type<MeshConfig>) {
  using M = MeshConfig;
  return record<M>("MeshConfig", "[mesh]: the default mesh.", field("enabled", &M::enabled, "").defaulted(),
                   field("name", &M::name, "").defaulted(), field("key", &M::key, ""),
                   field("transport", &M::transport, "").defaulted(), field("listen", &M::listen, "").defaulted(),
                   field("port", &M::port, "").defaulted(), field("codec", &M::codec, "").defaulted(),
                   field("relay", &M::relay, "").defaulted(), field("share", &M::share, ""),
                   field("more", &M::more, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(MeshConfig)

constexpr auto describe(type<LayersConfig>) {
  using L = LayersConfig;
  // The keys are singular where one document is chosen, as `vibe`, while `[folders]` and `[set]`
  // write `vibes`. `shaders` is a key of `[folders]` alone.
  return record<L>("LayersConfig", "[layers]: which document of each layer runs.", field("vibe", &L::vibe, ""),
                   field("routing", &L::routing, ""), field("mappings", &L::mappings, ""),
                   field("inputs", &L::inputs, ""), field("outputs", &L::outputs, ""));
}
OVANTI_DEFINE_READ_ONLY(LayersConfig)

constexpr auto describe(type<SetConfig>) {
  return record<SetConfig>("SetConfig", "[set]: the set list.", field("vibes", &SetConfig::vibes, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(SetConfig)

constexpr auto describe(type<FoldersConfig>) {
  using F = FoldersConfig;
  return record<F>("FoldersConfig", "[folders]: where the layer libraries are.", field("vibes", &F::vibes, ""),
                   field("routing", &F::routing, ""), field("mappings", &F::mappings, ""),
                   field("shaders", &F::shaders, ""), field("inputs", &F::inputs, ""),
                   field("outputs", &F::outputs, ""));
}
OVANTI_DEFINE_READ_ONLY(FoldersConfig)

constexpr auto describe(type<DownloadsConfig>) {
  return record<DownloadsConfig>("DownloadsConfig", "[downloads]: the web services the hub fetches from.",
                                 field("shader_packs", &DownloadsConfig::shader_packs, ""));
}
OVANTI_DEFINE_READ_ONLY(DownloadsConfig)

constexpr auto describe(type<DepthFileConfig>) {
  using F = DepthFileConfig;
  // These entries have no `name` key, so one taken out as a `[[depth.files]]` row is reported by
  // its line.
  return record<F>("DepthFileConfig", "One file of the depth model.", field("path", &F::path, ""),
                   field("size", &F::size, ""), field("sha256", &F::sha256, ""));
}
OVANTI_DEFINE_READ_ONLY(DepthFileConfig)

constexpr auto describe(type<DepthConfig>) {
  using D = DepthConfig;
  return record<D>("DepthConfig", "[depth]: the depth model's runtime and where its files come from.",
                   field("lib", &D::lib, "").defaulted(), field("url", &D::url, ""),
                   field("files", &D::files, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(DepthConfig)

constexpr auto describe(type<SurfaceConfig>) {
  return record<SurfaceConfig>("SurfaceConfig", "[surface]: the control-surface host.",
                               field("enabled", &SurfaceConfig::enabled, "").defaulted(),
                               field("also_midi", &SurfaceConfig::also_midi, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(SurfaceConfig)

constexpr auto describe(type<Encoders>) {
  return enumeration<Encoders>("Encoders", "How a controller's encoders are read.",
                               value(Encoders::relative, "relative", ""), value(Encoders::absolute, "absolute", ""));
}
OVANTI_DEFINE_READ_ONLY(Encoders)

constexpr auto describe(type<ControllerSetting>) {
  // `name` also serves `take_out`, which looks that key up to word a removed row as
  // `[[controller]] "name"`.
  return record<ControllerSetting>("ControllerSetting", "One [[controller]] row.",
                                   field("name", &ControllerSetting::name, ""),
                                   field("encoders", &ControllerSetting::encoders, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(ControllerSetting)

constexpr auto describe(type<VideoCap>) {
  // The words in the file start with a digit, which a C++ identifier cannot, hence `p1080` for
  // "1080p". The file's word is the string here, not the enumerator.
  return enumeration<VideoCap>("VideoCap", "The largest picture a take records.",
                               value(VideoCap::p1080, "1080p", ""), value(VideoCap::p1440, "1440p", ""),
                               value(VideoCap::off, "off", ""));
}
OVANTI_DEFINE_READ_ONLY(VideoCap)

constexpr auto describe(type<RecordConfig>) {
  using R = RecordConfig;
  return record<R>("RecordConfig", "[record]: what a take records.", field("tracks", &R::tracks, "").defaulted(),
                   field("remote_depth_ms", &R::remote_depth_ms, "").defaulted(),
                   field("video", &R::video, "").defaulted(), field("video_cap", &R::video_cap, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(RecordConfig)

constexpr auto describe(type<Config>) {
  using C = Config;
  // This list also decides what gets read at all: `read_config` builds its set of top-level keys
  // from the field table, so a table added here is taken into the reading without a second list to
  // edit.
  return record<C>("Config", "The machine configuration joined with its inputs and outputs files.",
                   field("osc", &C::osc, "").defaulted(), field("dest", &C::dest, "").defaulted(),
                   field("midi", &C::midi, "").defaulted(), field("pad", &C::pad, "").defaulted(),
                   field("audio", &C::audio, "").defaulted(), field("sync", &C::sync, "").defaulted(),
                   field("input", &C::input, "").defaulted(), field("mix", &C::mix, "").defaulted(),
                   field("video", &C::video, "").defaulted(), field("console", &C::console, "").defaulted(),
                   field("link", &C::link, "").defaulted(), field("ndi", &C::ndi, "").defaulted(),
                   field("api", &C::api, "").defaulted(), field("oscquery", &C::oscquery, "").defaulted(),
                   field("mesh", &C::mesh, "").defaulted(), field("layers", &C::layers, "").defaulted(),
                   field("set", &C::set, "").defaulted(), field("folders", &C::folders, "").defaulted(),
                   field("downloads", &C::downloads, "").defaulted(),
                   field("depth", &C::depth, "").defaulted(),
                   field("surface", &C::surface, "").defaulted(), field("controller", &C::controller, "").defaulted(),
                   field("record", &C::record, "").defaulted(),
                   field("hide_announced", &C::hide_announced, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(Config)

}  // namespace zelmor::config

namespace zelmor::config::typed {
using namespace ovanti_serial::declare;

constexpr auto describe(type<Head>) {
  // `read_head` picks out these two keys by name before reading, so a field added here has to be
  // added to its filter too, or it will never be seen.
  return record<Head>("Head", "The head of an inputs or outputs file.", field("format", &Head::format, ""),
                      field("locked", &Head::locked, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(Head)

Error refusal(const doc::Document& document, const ovanti_serial::Reader& reader,
              const ovanti_toml::data::Table& table) {
  // The reader knows the key path and, where it can, a byte offset; the document turns that offset
  // into a line and column. With no offset the place falls back to 0, the start of the document,
  // so the message still has a position, though not that of the key.
  const ovanti_serial::TomlPlace place = ovanti_serial::toml_place(reader, table);
  const std::size_t at = place.offset.value_or(0);
  return Error(fmt::format("{} for key `{}` at line {} column {}", reader.message(), place.key, document.line_of(at),
                           document.column_of(at)));
}

namespace {

// The innermost living `TakeOutEntries` of this thread, or null when there is none. `read_config`
// looks here to decide whether a refused entry fails the whole reading or is taken out. Being per
// thread, it leaves readings on other threads as strict as they were.
thread_local TakeOutEntries* taking_out = nullptr;

// Finds which of the joined files an offset falls in, as an index into `segments`, which holds
// where each one starts.
std::size_t segment_of(const doc::Document& document, std::size_t offset) {
  std::size_t segment = 0;
  // The last start not past the offset wins, which needs the starts in ascending order. With
  // starts 0, 120 and 300, offset 150 gives 1, and so does 120 itself, as a start belongs to its
  // own segment. With no segments the answer stays 0.
  for (std::size_t i = 0; i < document.segments.size(); ++i)
    if (document.segments[i] <= offset) segment = i;
  return segment;
}

}  // namespace

// Follows a refused value's path down the tree, then removes the smallest part that can be dropped
// as a unit, and returns words that name it. That is the innermost `[[...]]` row on the path, or
// failing that the deepest key reached through tables only. Nothing is erased until the whole path
// has been walked, so a nullopt means the tree is unchanged.
std::optional<std::string> take_out(const doc::Document& document, doc::Node& root,
                                    const std::vector<ovanti_serial::Reader::Step>& path) {
  // A row is held by its array and index rather than by its own address, since the erase needs
  // both. The pointer stays good because the walk changes nothing.
  struct Row {
    doc::Node* array = nullptr;
    std::size_t index = 0;
    std::string key;
  };
  struct Key {
    doc::Node* table = nullptr;
    std::size_t index = 0;
    std::string key;
  };
  std::optional<Row> row;
  std::optional<Key> key;
  // Turns false at the first plain array and stays so, which freezes `key` at the entry holding
  // that array. For a path `a`, `b`, 1, `c` the whole of `a.b` is removed, not one element of it,
  // even though `dotted` goes on to "a.b.c".
  bool through_tables = true;
  std::string dotted;
  doc::Node* node = &root;
  for (const auto& step : path) {
    if (step.is_index) {
      // A path that does not fit this tree ends the walk here, before an index could reach past
      // the items.
      if (!node->is_array() || step.index >= node->items.size()) return std::nullopt;
      // Each array of tables met replaces the row before it, so the innermost wins. The path
      // `mesh`, `more`, 1, `port` ends with row 1 of "mesh.more"; the index itself is not part of
      // the dotted name.
      if (node->array_of_tables) {
        row = Row{node, step.index, dotted};
      } else {
        through_tables = false;
      }
      node = &node->items[step.index];
      continue;
    }
    if (!node->is_table()) return std::nullopt;
    auto at = std::find_if(node->entries.begin(), node->entries.end(),
                           [&](const doc::Entry& e) { return e.key == step.key; });
    if (at == node->entries.end()) return std::nullopt;
    dotted += (dotted.empty() ? "" : ".") + step.key;
    if (through_tables) key = Key{node, static_cast<std::size_t>(at - node->entries.begin()), dotted};
    node = &at->value;
  }
  // A row goes before a key: one bad value in a `[[dest]]` takes the whole row with it, rather
  // than leaving a row that lacks a setting its author wrote.
  if (row) {
    const doc::Node& taken = row->array->items[row->index];
    // The words are made before the erase, because `taken` refers to the very element that the
    // erase removes.
    std::string words;
    if (const doc::Node* name = taken.get("name"); name != nullptr && name->kind == doc::Node::Kind::String)
      words = fmt::format("[[{}]] \"{}\"", row->key, name->string);
    else
      words = fmt::format("[[{}]] at line {}", row->key,
                          document.line_of(taken.has_header ? taken.header_begin : taken.begin));
    // Later rows move down by one, so a path found before this erase may now point at a different
    // row. Paths have to come from a reading of the tree as it stands.
    row->array->items.erase(row->array->items.begin() + static_cast<std::ptrdiff_t>(row->index));
    return words;
  }
  // Reached without a key only when the path is empty: the refusal names no entry, so there is
  // nothing to remove.
  if (!key) return std::nullopt;
  key->table->entries.erase(key->table->entries.begin() + static_cast<std::ptrdiff_t>(key->index));
  return key->key;
}

namespace {

// `read_record` of the configuration, each entry that does not read taken
// out of a copy of the tree and the rest read again.
Result<Config> read_taking_out(const doc::Document& document, std::vector<std::string>* unread,
                               std::span<const std::string_view> keys, TakeOutEntries& sink) {
  return read_leaving_out<Config>(document, unread, keys, [&](Refused r) {
    // Only the checked reading notes it (the joined document, which places
    // each entry in its file): the lenient readings of a file on its own,
    // which ask for the unread keys (the machine configuration for its layer
    // names, a layer file for its notes), take it out unnoted.
    if (unread != nullptr) return;
    // Segment and line both come from the refused entry's offset in the joined document, so they
    // are worked out here, while that document is at hand.
    TakenOut taken{segment_of(document, r.offset), document.line_of(r.offset), std::move(r.entry),
                   r.refusal.to_string()};
    // One `TakeOutEntries` can span several readings of the same document; an entry refused again
    // in a later one is not listed twice.
    if (std::find(sink.taken.begin(), sink.taken.end(), taken) == sink.taken.end())
      sink.taken.push_back(std::move(taken));
  });
}

}  // namespace

// Objects nest: each keeps the one before it in `outer_` and becomes the current sink.
TakeOutEntries::TakeOutEntries() : outer_(std::exchange(taking_out, this)) {}
// Puts the outer sink back, so objects must end in reverse order of their making and on the thread
// that made them, as locals do. Otherwise `taking_out` could be left pointing at a dead object.
TakeOutEntries::~TakeOutEntries() { taking_out = outer_; }

// Reads strictly first. Only if that fails, and a `TakeOutEntries` is alive on this thread, is it
// read again with the refused entries left out; without one, the refusal itself is returned. The
// corrections at the end apply to the result of either reading.
Result<Config> read_config(const doc::Document& document, std::vector<std::string>* unread) {
  // The configuration's own keys: the rest of a file is never copied into
  // the reading (it has no flattened field that would take it).
  static_assert(!ovanti_serial::detail::record_info_of<Config>.has_flat);
  // Built once, on the first call, and shared by later ones; the language makes that first build
  // happen once even if two threads arrive together.
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    for (const auto& f : ovanti_serial::detail::field_table<Config>) out.push_back(f.key);
    return out;
  }();
  Result<Config> config = read_record<Config>(document, unread, keys);
  if (!config && taking_out != nullptr) config = read_taking_out(document, unread, keys, *taking_out);
  if (!config) return config;
  keep_beat_sane(config->link, "");
  // Only 0 is corrected. The replacement comes from a fresh `OscConfig`, so the default is written
  // in one place.
  if (config->osc.device_timeout_ms == 0) {
    // Every announced device would be dropped at its first turn.
    config->osc.device_timeout_ms = OscConfig{}.device_timeout_ms;
    // Logged after the assignment, so the number shown is the value kept, not the 0 that was
    // refused.
    log_warn(fmt::format("[osc] device_timeout_ms must be at least 1 ms, not 0; keeping {} ms",
                         config->osc.device_timeout_ms));
  }
  return config;
}

// Only the two keys are taken into the reading: a file of many rows is not
// copied whole to read its head.
Result<Head> read_head(const doc::Document& document) {
  doc::Node head;
  // With other entries left out, a mistake elsewhere in the file cannot refuse its head.
  for (const doc::Entry& e : document.root.entries)
    if (e.key == "format" || e.key == "locked") head.entries.push_back(e);
  const ovanti_toml::data::Table table = doc::data_of(head);
  // The reader is kept beside the value because a refusal is worded from it, and placed by the
  // full document rather than by the reduced `head`.
  ovanti_serial::TomlRead<Head> read = ovanti_serial::read_toml<Head>(table, ovanti_serial::TomlWords::toml);
  if (!read.value) return std::unexpected(refusal(document, read.reader, table));
  return std::move(*read.value);
}

}  // namespace zelmor::config::typed
