// A Link peer that end-to-end tests drive from outside: it joins Link on
// loopback and takes one command a line on its standard input. It stands in
// for the peer that founds a session, changes its tempo and starts or stops
// the transport, which on a hub is the console's work once the console
// exists.
//
//   found <bpm> [<beat>]  found a session (nothing when already in one)
//   tempo <bpm>           propose a tempo to the session, from now on
//   play | stop           share the transport's start or stop, from now on
//   state                 one line: the session as this peer sees it
//   leave                 say goodbye and close the endpoint (for good)
//   quit                  the same, and end (also at the end of the input)
//
// Each command is answered with one line: the state line for `state`, "ok"
// for the others, "error: …" for what cannot be done. The state line is
// space-separated key=value pairs:
//   status=Joined peers=2 session=0123456789ABCDEF tempo=120.000000
//   beat=12.345678 playing=true|false|none at=<steady clock ns>
// where beat is the session's beat (with this peer's beat offset) at the
// steady-clock instant `at`, which is CLOCK_MONOTONIC, the hub's host time.
//
// Nothing it sends may leave the machine: inside a network namespace with
// loopback alone it joins as any peer does; anywhere else (a hub namespace
// of the test network) it joins on loopback alone, hearing the group there
// only, and so meets only the Link peers on this machine.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "ovanti-link/net.hpp"

namespace {

using ovanti_link::net::Link;

std::string state_line(const Link& link) {
  const auto at = std::chrono::steady_clock::now();
  const ovanti_link::session::LocalState s = link.local();
  const double beat = s.timeline.beat_at(link.clock().micros(at) + s.offset) + s.beat_offset;
  const char* playing = !s.start_stop ? "none" : s.start_stop->playing ? "true" : "false";
  char line[256];
  std::snprintf(line, sizeof line, "status=%s peers=%zu session=%s tempo=%.6f beat=%.6f playing=%s at=%lld",
                std::string(ovanti_link::session::name(s.status)).c_str(), s.peers,
                s.joined ? s.session.text().c_str() : "-", s.timeline.bpm(), beat, playing,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count()));
  return line;
}

std::optional<double> number(std::istringstream& in) {
  double value = 0;
  if (in >> value) return value;
  return std::nullopt;
}

}  // namespace

int main() {
  ovanti_link::net::NetConfig net;
  if (!ovanti_link::net::loopback_only()) net.interface = {127, 0, 0, 1};
  auto joined = Link::join_on(ovanti_link::session::EngineConfig{}, net);
  if (!joined) {
    std::fprintf(stderr, "ovanti-link-peer: joining Link: %s\n", joined.error().to_string().c_str());
    return 1;
  }
  std::optional<Link> link(std::move(*joined));
  std::cout << "ready " << link->node().text() << std::endl;

  std::string text;
  while (std::getline(std::cin, text)) {
    std::istringstream in(text);
    std::string word;
    in >> word;
    if (word.empty()) continue;
    if (word == "quit") break;
    if (!link) {
      std::cout << (word == "state" ? "status=Left" : "error: the peer has left") << std::endl;
      continue;
    }
    const std::int64_t now = link->clock().now();
    if (word == "found") {
      const auto bpm = number(in);
      if (!bpm) {
        std::cout << "error: found needs a tempo" << std::endl;
        continue;
      }
      link->found(*bpm, number(in).value_or(0.0));
    } else if (word == "tempo") {
      const auto bpm = number(in);
      if (!bpm) {
        std::cout << "error: tempo needs a tempo" << std::endl;
        continue;
      }
      link->propose_tempo(now, *bpm);
    } else if (word == "play" || word == "stop") {
      link->propose_start_stop(word == "play", now);
    } else if (word == "state") {
      std::cout << state_line(*link) << std::endl;
      continue;
    } else if (word == "leave") {
      link.reset();
    } else {
      std::cout << "error: unknown command " << word << std::endl;
      continue;
    }
    std::cout << "ok" << std::endl;
  }
  return 0;
}
