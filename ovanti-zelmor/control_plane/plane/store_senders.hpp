// The senders: the part of the store that owns its two command senders, to
// the router and to the Link generator. A command is offered without
// waiting; a plane built without one of them (tests, a hub without Link)
// sends nothing there.
#pragma once

#include <utility>

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/beat/link/commands.hpp"
#include "ovanti-zelmor/live/router/commands/cmd.hpp"

namespace zelmor::plane::parts {

class Senders {
 public:
  Senders() = default;
  Senders(ovanti_rt::Sender<router::RouterCmd> router, ovanti_rt::Sender<link::LinkCmd> link)
      : router_(std::move(router)), link_(std::move(link)) {}

  // Whether there is a router to send to; a command worth building only for
  // it is built after asking.
  bool has_router() const { return static_cast<bool>(router_); }
  // Offers the command to the router; whether it was queued.
  bool to_router(router::RouterCmd command) const;
  bool has_link() const { return static_cast<bool>(link_); }
  // Offers the command to the Link generator; whether it was queued.
  bool to_link(link::LinkCmd command) const;

 private:
  ovanti_rt::Sender<router::RouterCmd> router_;
  ovanti_rt::Sender<link::LinkCmd> link_;
};

}  // namespace zelmor::plane::parts
