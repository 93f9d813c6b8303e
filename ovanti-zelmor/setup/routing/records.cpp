// How the routing file's tables read: every key optional, unknown keys
// skipped and listed, wrong types refused with their place.
#include "ovanti-serial/define.hpp"
#include "ovanti-zelmor/setup/routing/file.hpp"

namespace zelmor::routing {
using namespace ovanti_serial::declare;

// `name` has no omit rule, unlike the other fields, so an empty name is still written.
// Rename::text looks up "name" in [[dest]] by its spelling, so a changed key has to change there
// too.
constexpr auto describe(type<Dest>) {
  return record<Dest>("Dest", "What a destination is sent and plays.",
                      field("name", &Dest::name, "").defaulted(),
                      field("filter", &Dest::filter, "").defaulted().omit_if_empty(),
                      field("subscribe", &Dest::subscribe, "").defaulted().omit_if_empty(),
                      field("exclude", &Dest::exclude, "").defaulted().omit_if_empty(),
                      field("modes", &Dest::modes, "").defaulted().omit_if_absent(),
                      field("send", &Dest::send, "").defaulted().omit_if_absent(),
                      field("rewrite", &Dest::rewrite, "").defaulted().omit_if_empty(),
                      field("mix", &Dest::mix, "").defaulted().omit_if_absent(),
                      field("mixes", &Dest::mixes, "").defaulted().omit_if_empty());
}
OVANTI_DEFINE(Dest)

constexpr auto describe(type<RoutingVideo>) {
  // Rename::text edits both keys directly in the file: "name" when the output is renamed, "mix"
  // when the video mix it shows is.
  return record<RoutingVideo>("RoutingVideo", "Which video mix a video output shows.",
                              field("name", &RoutingVideo::name, "").defaulted(),
                              field("mix", &RoutingVideo::mix, "").defaulted().omit_if_absent());
}
OVANTI_DEFINE(RoutingVideo)

constexpr auto describe(type<RoutingPlugin>) {
  using P = RoutingPlugin;
  // The alias keeps the member pointers short. "channel" and "output" hold names of other things
  // and are followed by Rename in the text as well as in the parsed routing, so their spelling
  // here must agree with the one used there.
  return record<P>("RoutingPlugin", "One plug-in slot.", field("name", &P::name, "").defaulted(),
                   field("channel", &P::channel, "").defaulted().omit_if_absent(),
                   field("mix", &P::mix, "").defaulted().omit_if_absent(),
                   field("output", &P::output, "").defaulted().omit_if_absent(),
                   field("bypass", &P::bypass, "").defaulted().omit_if_false(),
                   field("format", &P::format, "").defaulted().omit_if_absent(),
                   field("id", &P::id, "").defaulted().omit_if_absent(),
                   field("path", &P::path, "").defaulted().omit_if_absent(),
                   field("state", &P::state, "").defaulted().omit_if_absent(),
                   field("params", &P::params, "").defaulted().omit_if_empty());
}
OVANTI_DEFINE(RoutingPlugin)

constexpr auto describe(type<RoutingFile>) {
  using F = RoutingFile;
  // The omit rules follow the member types: an absent optional `format`, a false `locked` and
  // empty lists are left out. A new member of RoutingFile needs a field here to be tied to a key.
  // Rename::text also visits "look" and "sync", which are no keys of this record.
  return record<F>("RoutingFile", "A routing file.",
                   field("format", &F::format, "").defaulted().omit_if_absent(),
                   field("locked", &F::locked, "").defaulted().omit_if_false(),
                   field("input", &F::input, "").defaulted().omit_if_empty(),
                   field("mix", &F::mix, "").defaulted().omit_if_empty(),
                   field("video", &F::video, "").defaulted().omit_if_empty(),
                   field("dest", &F::dest, "").defaulted().omit_if_empty(),
                   field("plugin", &F::plugin, "").defaulted().omit_if_empty());
}
OVANTI_DEFINE(RoutingFile)

}  // namespace zelmor::routing
