/*
 * Describes ChannelKey to the serializer as a newtype over its one integer, and defines what the
 * header declares for it.
 */
#include "zelmor-api-rings/channel_key.hpp"

// The description from which JSON and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::frames {
using namespace ovanti_serial::declare;

// Only value is named, so a second member would not be covered by this description.
constexpr auto describe(type<ChannelKey>) {
  return newtype<ChannelKey>(
      "ChannelKey",
      "A channel as ring frames name it: a small number the hub assigns,\nlisted on the channel's row in "
      "[`HubState`](crate::state::HubState) as `key`. Frames\ncarry the key rather than the `hub·channel` "
      "name so the "
      "Audio thread\nnever allocates; the UI maps a key back to its row.",
      &ChannelKey::value);
}
OVANTI_DEFINE(ChannelKey)

}  // namespace zelmor_api::frames
