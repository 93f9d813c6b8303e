// The audio engine as the store sees it: the link the plug-in chains, with
// the delays and limiters beside them, are handed over, the layout of
// those beside last handed, and how the mix fares (channels played short,
// frames of its clock lost). Defined in store_engine.cpp; the store's
// plug-in slots (store_plugins.hpp) build the chains it hands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ovanti-mix/chain.hpp"
#include "zelmor-api-rings/channel_key.hpp"

namespace ovanti_mix {
class AudioLink;
}  // namespace ovanti_mix

namespace zelmor::plane {
struct ReadMoved;
}

namespace zelmor::plane::parts {

class Engine {
 public:
  // The engine the chains are handed to from now on, and the layout beside
  // the chains as it stands; none: the layout is kept unsent.
  void set(std::shared_ptr<ovanti_mix::AudioLink> audio, ovanti_mix::ChainLayout beside);
  bool running() const { return audio_ != nullptr; }
  // Hands the engine its chains and the new inserts they hold; nothing
  // without an engine.
  void hand(ovanti_mix::ChainLayout layout, ovanti_mix::NewInserts inserts);
  // Arms chains with the new inserts they hold for host time `at_ns`: they
  // go live at the first block at that moment. None: the chains armed
  // before are called off and their inserts let go of. False without an
  // engine (the inserts are dropped).
  bool arm(std::optional<ovanti_mix::ChainLayout> layout, ovanti_mix::NewInserts inserts, std::uint64_t at_ns);
  // The routing landed: its armed chains go live from the start of the
  // block their moment falls in, or at the engine's next block once the mix
  // is past it, if they have not already.
  void armed_due();
  // Inserts no chain took, handed to their plug-ins' thread to be released.
  void let_go(ovanti_mix::NewInserts inserts);
  // Whether `beside` (the delays and limiters) differs from the layout kept;
  // kept when it does, so that the chains are handed again once.
  bool beside_changed(ovanti_mix::ChainLayout beside);
  // The channels the mix played short of late frames in the last ten
  // seconds, with their counts (the state's `read_short`).
  std::vector<std::pair<zelmor_api::frames::ChannelKey, std::uint64_t>> short_reads() const;
  // The channels whose read moved in the last ten seconds, with the frames
  // it skipped and played again (the state's `read_skipped`, `read_again`).
  std::vector<ReadMoved> read_moves() const;
  // Says in the log when the mix lost frames of its clock since the last look.
  void tell_clock_lost();

 private:
  std::shared_ptr<ovanti_mix::AudioLink> audio_;
  ovanti_mix::ChainLayout beside_;
  // The lost frames already told in the log.
  std::uint64_t clock_lost_told_ = 0;
};

}  // namespace zelmor::plane::parts
