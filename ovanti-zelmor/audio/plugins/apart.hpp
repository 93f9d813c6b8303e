// Probing plug-ins apart from the hub: probing runs a plug-in's own code,
// and a plug-in that crashes then must cost one failed bundle, not the hub.
// The program is started again as a prober (`<program> <kProbeWord>
// <format> <path> …`), which probes the bundles in order and writes one
// line of JSON for each to its descriptor 3 as soon as it has it. A prober
// that ends or goes quiet before a bundle's line fails that bundle, and a
// new prober takes the bundles after it.
//
// With its bundles probed apart (`apart`: the hub's program started again with
// `--probe-plugins-apart` and the bundles, answering one JSON line each on its
// descriptor 3; a prober that crashes or is silent for 30 s fails the bundle
// it was at, and a new one takes the rest), and.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halvo-host/catalog.hpp"

namespace zelmor::plugins {

// The first argument that makes the program a prober; no user types it.
inline constexpr std::string_view kProbeWord = "--probe-plugins-apart";

// How long a prober is given for one bundle.
inline constexpr std::chrono::seconds kProbeWithin{30};

// One result for each bundle, in their order, probed by `program` started
// as a prober. When no prober can be started, the bundles are probed here.
std::vector<halvo_host::catalog::Probed> probe_apart(const std::filesystem::path& program,
                                                     std::span<const halvo_host::catalog::Bundle> bundles,
                                                     std::chrono::milliseconds within = kProbeWithin);

// How long a bundle's probe before a load may take: less than the 30 s a
// caller waits for the load, so that the load still answers why it failed.
inline constexpr std::chrono::seconds kLoadProbeWithin{20};

// Probing apart in probers of this very program (here when it cannot be
// found).
halvo_host::catalog::Prober probing_apart(std::chrono::milliseconds within = kProbeWithin);

// The probe the plug-ins' threads run on a bundle before they make the first
// instance of it in the hub, whose code then runs here for the first time: a
// prober set by start-up (so that a plug-in crashing or stuck in its entry
// fails its load, not the hub), else the probe here.
void probe_loads_with(halvo_host::catalog::Prober prober);
halvo_host::catalog::Probed probe_for_load(halvo_host::host::PluginFormat format,
                                           const std::filesystem::path& path);

// The prober's side: the arguments after the word, in pairs of format
// ("clap" or "vst3") and path; writes each bundle's line to `out`, then
// ends the process at once: what the plug-ins left behind is not run down.
[[noreturn]] void serve_probes(std::span<const std::string> args, int out = 3);

}  // namespace zelmor::plugins
