/*
 * Moves each command into its own sender and answers true only when the send reports `sent`.
 */
#include "ovanti-zelmor/control_plane/plane/store_senders.hpp"

namespace zelmor::plane::parts {

bool Senders::to_router(router::RouterCmd command) const {
  return router_.send(std::move(command)) == ovanti_rt::Sent::sent;
}

bool Senders::to_link(link::LinkCmd command) const {
  return link_.send(std::move(command)) == ovanti_rt::Sent::sent;
}

}  // namespace zelmor::plane::parts
