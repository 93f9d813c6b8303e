// A fragment module's resources checked against the one bind-group layout,
// so that no driver sees a module that reaches outside it.
#include "platform/gpu/vulkan.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/vulkan_objects.hpp"

namespace ovanti_platform::gpu {
namespace {

// Reads a module's resources: which variables sit at which set and binding,
// in which storage class, of which type.
struct Resources {
  struct Var {
    std::uint32_t type = 0;  // the pointee
    std::uint32_t storage = 0;
    std::optional<std::uint32_t> set, binding;
  };
  // The words are copied with the opcode word in front, so [0] & 0xFFFF tells the kind, [1] is the
  // type's own id and the operands start at [2].
  std::map<std::uint32_t, std::vector<std::uint32_t>> types;  // id → the instruction's words
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> pointers;  // id → storage, pointee
  std::map<std::uint32_t, Var> vars;
  std::map<std::uint32_t, bool> blocks;
};

constexpr std::uint32_t OP_TYPE_FLOAT = 22, OP_TYPE_IMAGE = 25, OP_TYPE_SAMPLER = 26, OP_TYPE_STRUCT = 30,
                        OP_TYPE_POINTER = 32, OP_VARIABLE = 59, OP_DECORATE = 71;
constexpr std::uint32_t DECORATION_BLOCK = 2, DECORATION_BINDING = 33, DECORATION_SET = 34;
// Storage buffers are named here so that they go through the binding checks and are refused by
// every case, rather than being skipped like inputs and outputs.
constexpr std::uint32_t STORAGE_UNIFORM_CONSTANT = 0, STORAGE_UNIFORM = 2, STORAGE_PUSH = 9,
                        STORAGE_BUFFER = 12;

}  // namespace

std::string layout_misfit(std::span<const std::uint32_t> words) {
  if (words.size() < 5 || words[0] != 0x07230203U) return "the module is not SPIR-V";
  Resources r;
  // Kept by id apart from the variables, because SPIR-V puts decorations ahead of the variables
  // they describe.
  std::map<std::uint32_t, std::uint32_t> sets, bindings;
  for (std::size_t at = 5; at < words.size();) {
    // The high half is the instruction's length in words, this one included, and the low half its
    // opcode: 0x00040020 is four words of opcode 32, a pointer type.
    std::uint32_t count = words[at] >> 16, op = words[at] & 0xFFFFU;
    // A zero length would leave the loop on the same word for good, and one past the end would
    // make the subspan reach outside the module: at word 18 of 20, a count of 4 gives 22 and is
    // refused.
    if (count == 0 || at + count > words.size()) return "the module is cut short";
    auto operands = words.subspan(at + 1, count - 1);
    switch (op) {
      case OP_TYPE_FLOAT:
      case OP_TYPE_IMAGE:
      case OP_TYPE_SAMPLER:
      case OP_TYPE_STRUCT:
        if (!operands.empty())
          r.types[operands[0]] = {words.begin() + static_cast<std::ptrdiff_t>(at),
                                  words.begin() + static_cast<std::ptrdiff_t>(at + count)};
        break;
      case OP_TYPE_POINTER:
        if (operands.size() >= 3) r.pointers[operands[0]] = {operands[1], operands[2]};
        break;
      case OP_VARIABLE:
        if (operands.size() >= 3) {
          // A pointer type must come before a variable that uses it, so one pass is enough to find
          // the type behind the variable.
          auto pointer = r.pointers.find(operands[0]);
          if (pointer != r.pointers.end())
            r.vars[operands[1]] = {pointer->second.second, operands[2], {}, {}};
        }
        break;
      case OP_DECORATE:
        if (operands.size() >= 2 && operands[1] == DECORATION_BLOCK) r.blocks[operands[0]] = true;
        if (operands.size() >= 3 && operands[1] == DECORATION_SET) sets[operands[0]] = operands[2];
        if (operands.size() >= 3 && operands[1] == DECORATION_BINDING) bindings[operands[0]] = operands[2];
        break;
      default:
        break;
    }
    at += count;
  }
  // Answers 0, which matches none of the opcodes compared, for a type that was not recorded, so an
  // array of textures or a combined image and sampler is refused at any binding.
  auto kind_of = [&](std::uint32_t type) -> std::uint32_t {
    auto t = r.types.find(type);
    return t == r.types.end() ? 0 : t->second[0] & 0xFFFFU;
  };
  for (auto& [id, var] : r.vars) {
    if (var.storage == STORAGE_PUSH) return "push constants are not in the pass layout";
    // Stage inputs, outputs and private variables need no descriptor, so they must leave before
    // the check for a set and binding.
    if (var.storage != STORAGE_UNIFORM_CONSTANT && var.storage != STORAGE_UNIFORM &&
        var.storage != STORAGE_BUFFER)
      continue;
    auto set = sets.find(id);
    auto binding = bindings.find(id);
    if (set == sets.end() || binding == bindings.end()) return "a resource has no set or binding";
    if (set->second != 0) return "set " + std::to_string(set->second) + " is not in the pass layout";
    std::uint32_t b = binding->second;
    std::string at = "binding " + std::to_string(b);
    if (b >= vulkan::BINDINGS) return at + " is not in the pass layout (bindings 0 to 11)";
    if (b == 0 || b == 3) {
      if (var.storage != STORAGE_UNIFORM || kind_of(var.type) != OP_TYPE_STRUCT ||
          !r.blocks.contains(var.type))
        return at + " holds a uniform block in the pass layout";
    } else if (b == 2) {
      if (var.storage != STORAGE_UNIFORM_CONSTANT || kind_of(var.type) != OP_TYPE_SAMPLER)
        return at + " holds a sampler in the pass layout";
    } else {
      // OpTypeImage: result, sampled type, dim, depth, arrayed, ms, sampled, format.
      auto t = r.types.find(var.type);
      // Nine words are the opcode word and the eight operands listed above, so each operand's
      // index here is its place in that list counted from 1. A depth of 0 or 2 (not stated) passes
      // and only a depth image is refused; a last value of 1 means used with a sampler, which
      // keeps storage images out.
      bool fits = var.storage == STORAGE_UNIFORM_CONSTANT && t != r.types.end() &&
                  (t->second[0] & 0xFFFFU) == OP_TYPE_IMAGE && t->second.size() >= 9 &&
                  kind_of(t->second[2]) == OP_TYPE_FLOAT && t->second[3] == 1 /* 2-D */ &&
                  t->second[4] != 1 && t->second[5] == 0 && t->second[6] == 0 && t->second[7] == 1;
      if (!fits) return at + " holds a sampled 2-D float texture in the pass layout";
    }
  }
  return {};
}

}  // namespace ovanti_platform::gpu
