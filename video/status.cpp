/*
 * Turns the state of mixes, slots and looks into plain status records, and brings a list the
 * caller keeps between calls up to date. Records are matched to mixes, slots, looks and parameters
 * by position. Where the shape still fits, fields are compared and stored one at a time; where it
 * does not, the record is built afresh through the `status` methods. Both paths must fill a field
 * by the same rule, or a refreshed record would differ from a new one. A single flag gathers
 * whether anything differed.
 */
#include <algorithm>

#include "video/engine.hpp"

namespace zelmor_video::engine {

namespace {

// The setup's drive; fixed when the look sets nothing.
const Drive& drive_of(const ParamSetup* setting) {
  // Static because the function returns a reference, which must still be valid after the call when
  // there is no setting.
  static const Drive fixed;
  return setting ? setting->drive : fixed;
}

// The first setting of that name wins if there are several. The pointer leads into `setup.params`,
// so it must not be kept past a change to that vector.
const ParamSetup* setting_of(const NodeSetup& setup, std::string_view name) {
  for (const auto& p : setup.params)
    if (p.name == name) return &p;
  return nullptr;
}

std::optional<float> smoothed(const timing::NodeTime& time) {
  return time.has ? std::optional<float>(static_cast<float>(time.smoothed)) : std::nullopt;
}

// Stores `now` into `field`, answering whether it differed.
template <typename T>
bool store(T& field, const T& now) {
  if (field == now) return false;
  field = now;
  return true;
}

// Replaces the text only when it differs, reusing its storage.
bool store_text(std::string& field, std::string_view now) {
  if (field == now) return false;
  field.assign(now);
  return true;
}

// An index past the end leaves `of` empty while `reads` still tells the kind.
ImageRead image_read(const Output& output, std::string_view name, const Read& read) {
  ImageRead out;
  out.name = name;
  switch (read.from) {
    case Read::From::Slot:
      out.reads = ImageRead::Reads::Slot;
      if (read.index < output.slots.size()) out.of = output.slots[read.index].setup.name;
      break;
    case Read::From::Look:
      out.reads = ImageRead::Reads::Look;
      if (read.index < output.nodes.size()) out.of = output.nodes[read.index].setup.name;
      break;
    case Read::From::Chain:
      out.reads = ImageRead::Reads::SoFar;
      break;
    case Read::From::None:
      break;
  }
  return out;
}

// Whether a record's read equals what the mix resolved, without making one.
bool same_read(const ImageRead& have, const Output& output, std::string_view name, const Read& read) {
  if (have.name != name) return false;
  switch (read.from) {
    case Read::From::Slot:
      return have.reads == ImageRead::Reads::Slot && read.index < output.slots.size() &&
             have.of == output.slots[read.index].setup.name;
    case Read::From::Look:
      return have.reads == ImageRead::Reads::Look && read.index < output.nodes.size() &&
             have.of == output.nodes[read.index].setup.name;
    case Read::From::Chain:
      return have.reads == ImageRead::Reads::SoFar;
    case Read::From::None:
      return have.reads == ImageRead::Reads::None;
  }
  return false;
}

// A look at amount 0 shows no times even when its program is built, so old averages are not
// reported for a look that is not drawn.
bool node_runs(const Node& node) { return node.program && node.amount > 0 && node.ran; }

std::optional<float> gpu_ms(const Node& node) { return node_runs(node) ? smoothed(node.gpu_time) : std::nullopt; }

// With `timing` on, the CPU time is withheld and only the GPU time can show.
std::optional<float> cpu_ms(const Node& node, bool timing) {
  return node_runs(node) && !timing ? smoothed(node.cpu_time) : std::nullopt;
}

const zelmor_shader::header::Header* header_of(const Node& node) {
  return node.program ? &node.program->program.compiled.header : nullptr;
}

// Needs a node with a program and `i` within its header's parameters: neither is checked here, and
// `header_of` gives null without a program.
ParamStatus param_status(const Node& node, std::size_t i) {
  const auto& decl = header_of(node)->params[i];
  const ParamSetup* setting = setting_of(node.setup, decl.name);
  ParamStatus out;
  out.drive = drive_of(setting);
  out.name = decl.name;
  out.min = decl.min;
  out.max = decl.max;
  out.default_ = decl.default_;
  out.kind = static_cast<std::uint8_t>(decl.kind);
  out.value = setting ? setting->value : std::nullopt;
  // `values` may be shorter than the header's list; a parameter beyond its end reports its
  // default.
  out.now = i < node.program->values.size() ? node.program->values[i] : decl.default_;
  return out;
}

// Has the same preconditions as `param_status` and must cover the same fields. The record is
// matched by index, so a parameter whose name changed is rewritten in place.
bool update_param(ParamStatus& have, const Node& node, std::size_t i) {
  const auto& decl = header_of(node)->params[i];
  const ParamSetup* setting = setting_of(node.setup, decl.name);
  const Drive& drive = drive_of(setting);
  bool changed = false;
  if (have.min != decl.min || have.max != decl.max || have.default_ != decl.default_ || have.name != decl.name ||
      have.kind != static_cast<std::uint8_t>(decl.kind)) {
    have.min = decl.min;
    have.max = decl.max;
    have.default_ = decl.default_;
    store_text(have.name, decl.name);
    have.kind = static_cast<std::uint8_t>(decl.kind);
    changed = true;
  }
  // Assigned in place: an unchanged kind of drive reuses its text's room.
  changed |= store(have.drive, drive);
  // `|=` evaluates its right side even when `changed` is already true; with `||` the first
  // difference would keep the later fields from being stored.
  changed |= store(have.value, setting ? setting->value : std::nullopt);
  changed |= store(have.now, i < node.program->values.size() ? node.program->values[i] : decl.default_);
  return changed;
}

NodeStatus with_reads(const Output& output, const Node& node, bool timing) {
  NodeStatus out = node.status();
  // `Node::status` fills the CPU time as if timing were off, so it is taken out again here.
  if (timing) out.cpu_ms.reset();
  if (const auto* header = header_of(node)) {
    const auto inputs = header->image_inputs();
    for (std::size_t i = 0; i < inputs.size() && i < node.reads.size(); ++i)
      out.reads.push_back(image_read(output, inputs[i], node.reads[i]));
  }
  return out;
}

// Updates one look's record in place; false with the record untouched
// when its shape changed and it must be rebuilt.
bool update_node(NodeStatus& have, const Output& output, const Node& node, bool timing, bool& changed) {
  const auto* header = header_of(node);
  const bool running = header != nullptr;
  // Equal spellings need no path made; others are compared by component.
  const bool same_path =
      have.path == node.setup.path.native() || std::filesystem::path(have.path) == node.setup.path;
  // Every test that can return false stands before the first write to `have` or `changed`; a new
  // shape test belongs here too.
  if (have.name != node.setup.name || !same_path || have.running != running) return false;
  const std::optional<std::string>* title = header ? &header->description : nullptr;
  const bool titled = title && title->has_value();
  // Presence is compared first, so the texts are read only when both exist. A look without a
  // program counts as untitled.
  if (have.title.has_value() != titled || (titled && *have.title != **title)) return false;
  if (running && (have.params.size() != header->params.size() || have.ignored != header->unknown ||
                  have.depth != header->depth.has_value()))
    return false;

  // Once presence is known to be equal, testing `have.error` alone is enough to read both errors.
  if (have.error.has_value() != node.error.has_value() ||
      (have.error && (have.error->line != node.error->line || have.error->message != node.error->message))) {
    have.error = node.error;
    changed = true;
  }
  // For a running look the counts were matched above. Without a program the record's list is
  // empty, as `Node::status` fills it only from a header, so `update_param` never meets a null
  // header.
  for (std::size_t i = 0; i < have.params.size(); ++i) changed |= update_param(have.params[i], node, i);
  changed |= store(have.amount, node.amount);
  changed |= store(have.ran, node.ran);
  changed |= store(have.gpu_ms, gpu_ms(node));
  changed |= store(have.cpu_ms, cpu_ms(node, timing));

  // A look without a program must have no reads; for a running one this value is replaced in the
  // block below.
  bool reads_same = running ? true : have.reads.empty();
  if (header) {
    // image_inputs() makes a list; walk the header's own fields instead.
    std::size_t count = 1 + header->images.size();
    // Input 0 is `header->image` and input i is `images[i - 1]`. With two extra images and two
    // resolved reads, count is 3 and n is 2, so `image` and `images[0]` are compared.
    std::size_t n = std::min(count, node.reads.size());
    reads_same = have.reads.size() == n;
    for (std::size_t i = 0; reads_same && i < n; ++i)
      reads_same = same_read(have.reads[i], output, i == 0 ? header->image : header->images[i - 1], node.reads[i]);
  }
  if (!reads_same) {
    have.reads.clear();
    if (header) {
      const auto inputs = header->image_inputs();
      for (std::size_t i = 0; i < inputs.size() && i < node.reads.size(); ++i)
        have.reads.push_back(image_read(output, inputs[i], node.reads[i]));
    }
    changed = true;
  }
  // True means the record is current, not that it differed; that is told through `changed`.
  return true;
}

// Whether the slot's channel has sent a picture: a mix imports only the
// slots its looks read, so an unread slot's channel is asked itself.
bool has_picture(const Src* src) { return src && (src->last.has_value() || src->ring.pushed() > 0); }

// A slot whose source index is absent or out of range is unbound, has no picture and shows the
// source name from its setup.
SlotStatus slot_status(const InputSlot& slot, const std::vector<Src>& sources) {
  SlotStatus out;
  out.name = slot.setup.name;
  const Src* src = slot.src && *slot.src < sources.size() ? &sources[*slot.src] : nullptr;
  out.channel = src ? src->name : slot.setup.source;
  out.fade = slot.fade;
  out.bound = src != nullptr;
  out.picture = has_picture(src);
  return out;
}

}  // namespace

// Leaves `reads` empty: naming them takes the mix's slots and looks, which `with_reads` has.
NodeStatus Node::status() const {
  NodeStatus out;
  out.name = setup.name;
  out.path = setup.path.string();
  out.running = program.has_value();
  out.error = error;
  if (const auto* header = header_of(*this)) {
    out.title = header->description;
    for (std::size_t i = 0; i < header->params.size(); ++i) out.params.push_back(param_status(*this, i));
    out.ignored = header->unknown;
    out.depth = header->depth.has_value();
  }
  out.amount = amount;
  out.ran = ran;
  out.gpu_ms = gpu_ms(*this);
  out.cpu_ms = cpu_ms(*this, false);
  return out;
}

OutputStatus Output::status(const std::vector<Src>& sources, bool timing) const {
  OutputStatus out;
  out.name = name;
  for (const auto& slot : slots) out.slots.push_back(slot_status(slot, sources));
  for (const auto& node : nodes) out.nodes.push_back(with_reads(*this, node, timing));
  out.size = size;
  return out;
}

bool Engine::status_into(std::vector<OutputStatus>& list) const {
  const bool timing = timing_.has_value();
  // Set here because dropping surplus records below leaves no other trace of the change.
  bool changed = list.size() != outputs_.size();
  if (list.size() > outputs_.size()) list.resize(outputs_.size());
  for (std::size_t m = 0; m < outputs_.size(); ++m) {
    const Output& output = outputs_[m];
    // Missing records are appended one by one. With one record and three mixes, m = 1 equals the
    // size and appends, then m = 2 does the same, so `list[m]` below is always in range.
    if (m == list.size()) {
      list.push_back(output.status(srcs_, timing));
      changed = true;
      continue;
    }
    OutputStatus& have = list[m];
    // A different name at this position, as after a reorder, rebuilds the whole record.
    if (have.name != output.name || have.slots.size() != output.slots.size() ||
        have.nodes.size() != output.nodes.size()) {
      have = output.status(srcs_, timing);
      changed = true;
      continue;
    }
    changed |= store(have.size, output.size);
    for (std::size_t i = 0; i < output.slots.size(); ++i) {
      const InputSlot& slot = output.slots[i];
      SlotStatus& s = have.slots[i];
      const Src* src = slot.src && *slot.src < srcs_.size() ? &srcs_[*slot.src] : nullptr;
      changed |= store_text(s.name, slot.setup.name);
      changed |= store_text(s.channel, src ? src->name : slot.setup.source);
      changed |= store(s.bound, src != nullptr);
      changed |= store(s.picture, has_picture(src));
      changed |= store(s.fade, slot.fade);
    }
    for (std::size_t k = 0; k < output.nodes.size(); ++k) {
      // On false only this look's record is replaced; its neighbours keep theirs.
      if (!update_node(have.nodes[k], output, output.nodes[k], timing, changed)) {
        have.nodes[k] = with_reads(output, output.nodes[k], timing);
        changed = true;
      }
    }
  }
  return changed;
}

}  // namespace zelmor_video::engine
