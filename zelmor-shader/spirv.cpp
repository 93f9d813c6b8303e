// Validation, the fragment entry and the globals a module reads, from its
// SPIR-V.

#include <spirv-tools/libspirv.hpp>
#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "zelmor-shader/translate.hpp"

namespace zelmor_shader::translate {

namespace {

constexpr std::uint16_t ALL = 0xFFFF;
constexpr std::size_t HEADER_WORDS = 5;

struct Instruction {
  spv::Op op;
  std::span<const std::uint32_t> operands;  // the words after the opcode
};

// The module's instructions; stops at a malformed one.
std::vector<Instruction> instructions(const Module& module) {
  std::vector<Instruction> out;
  const auto words = module.spirv();
  if (words.size() < HEADER_WORDS || words[0] != spv::MagicNumber) return out;
  for (std::size_t at = HEADER_WORDS; at < words.size();) {
    const std::uint32_t count = words[at] >> 16;
    if (count == 0 || at + count > words.size()) break;
    out.push_back({static_cast<spv::Op>(words[at] & 0xFFFF), words.subspan(at + 1, count - 1)});
    at += count;
  }
  return out;
}

// A literal string operand.
std::string literal(std::span<const std::uint32_t> words) {
  std::string out;
  for (std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) {
      const char c = static_cast<char>((w >> (8 * i)) & 0xFF);
      if (c == '\0') return out;
      out.push_back(c);
    }
  }
  return out;
}

bool mentions(const Instruction& i, std::uint32_t id) {
  return std::find(i.operands.begin(), i.operands.end(), id) != i.operands.end();
}

}  // namespace

std::expected<void, Failure> validate(const Module& module) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
  std::optional<std::string> first;
  tools.SetMessageConsumer(
      [&](spv_message_level_t level, const char*, const spv_position_t&, const char* message) {
        if (!first && level <= SPV_MSG_ERROR) first = message;
      });
  if (tools.Validate(module.words.data(), module.words.size(), spvtools::ValidatorOptions())) return {};
  return std::unexpected(Failure{first.value_or("the module is not valid SPIR-V"), std::nullopt});
}

std::optional<std::string> fragment_entry(const Module& module) {
  for (const Instruction& i : instructions(module)) {
    if (i.op == spv::Op::OpEntryPoint && i.operands.size() >= 3 &&
        i.operands[0] == static_cast<std::uint32_t>(spv::ExecutionModelFragment)) {
      return literal(i.operands.subspan(2));
    }
  }
  return std::nullopt;
}

std::uint16_t uses(const Module& module) {
  const std::vector<Instruction> all = instructions(module);
  std::map<std::uint32_t, std::uint32_t> sets, bindings;
  std::set<std::uint32_t> ints;                      // integer type ids
  std::map<std::uint32_t, std::uint64_t> constants;  // integer constants
  for (const Instruction& i : all) {
    if (i.op == spv::Op::OpDecorate && i.operands.size() >= 3) {
      const auto decoration = static_cast<spv::Decoration>(i.operands[1]);
      if (decoration == spv::DecorationDescriptorSet) sets[i.operands[0]] = i.operands[2];
      if (decoration == spv::DecorationBinding) bindings[i.operands[0]] = i.operands[2];
    } else if (i.op == spv::Op::OpTypeInt && !i.operands.empty()) {
      ints.insert(i.operands[0]);
    } else if (i.op == spv::Op::OpConstant && i.operands.size() >= 3 && ints.contains(i.operands[0])) {
      constants[i.operands[1]] = i.operands[2];
    }
  }
  std::set<std::uint32_t> globals;
  for (const Instruction& i : all) {
    if (i.op == spv::Op::OpVariable && i.operands.size() >= 2) {
      const std::uint32_t id = i.operands[1];
      const auto set = sets.find(id);
      const auto binding = bindings.find(id);
      if (set != sets.end() && set->second == 0 && binding != bindings.end() && binding->second == 0)
        globals.insert(id);
    }
  }
  if (globals.empty()) return 0;
  if (module.whole_globals) return ALL;

  std::uint16_t mask = 0;
  // Constant-index chains are counted only when something reads through
  // them: chain id → its member's bit.
  std::map<std::uint32_t, std::uint16_t> chains;
  bool in_function = false;
  for (const Instruction& i : all) {
    if (i.op == spv::Op::OpFunction) in_function = true;
    if (!in_function) continue;  // names, decorations, types, the variable itself
    const bool chain = i.op == spv::Op::OpAccessChain || i.op == spv::Op::OpInBoundsAccessChain;
    if (chain && i.operands.size() >= 3 && globals.contains(i.operands[2])) {
      if (i.operands.size() == 3) {
        mask = ALL;  // a chain without indices is the whole block
        continue;
      }
      const auto constant = constants.find(i.operands[3]);
      if (constant == constants.end() || constant->second >= 16) {
        mask = ALL;
      } else {
        chains[i.operands[1]] = static_cast<std::uint16_t>(1u << constant->second);
      }
      // Further indices go into the member, which the bit already covers.
      continue;
    }
    for (std::uint32_t id : globals) {
      if (mentions(i, id)) mask = ALL;  // a whole load, a copy, a call: cannot tell
    }
  }
  if (mask == ALL || chains.empty()) return mask;
  in_function = false;
  for (const Instruction& i : all) {
    if (i.op == spv::Op::OpFunction) in_function = true;
    if (!in_function) continue;
    for (const auto& [id, bit] : chains) {
      // The chain's own result id sits at operand 1; a use is anywhere else.
      const bool own = (i.op == spv::Op::OpAccessChain || i.op == spv::Op::OpInBoundsAccessChain) &&
                       i.operands.size() >= 2 && i.operands[1] == id;
      if (!own && mentions(i, id)) mask |= bit;
    }
  }
  return mask;
}

}  // namespace zelmor_shader::translate
