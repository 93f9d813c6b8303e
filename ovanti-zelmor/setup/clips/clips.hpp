// Beat-locked clips: the files a vibe keeps in its "clips" folder, a clip
// that a channel names carried into that folder, and the beat clock the clip
// players follow.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-clip/map.hpp"

namespace zelmor::clips {

using Path = std::filesystem::path;

// Beats per bar for clips; the video setup replaces it with its own quantum
// when that is positive and finite.
double quantum();
void set_quantum(double quantum);

// The regular files directly in <vibe>/clips, sorted; none when the folder
// is missing or unreadable.
std::vector<Path> vibe_files(const Path& vibe);
// The same as paths relative to the vibe folder ("clips/loop.wav").
std::vector<std::string> vibe_names(const Path& vibe);

// The source text to store for a "clip:<file>" source: the file resolved
// (against the vibe folder when relative and one is given) and, when copying
// is wished and the file lies outside the vibe folder, copied into its clips
// folder under a free name. Or the message that says why not.
std::expected<std::string, std::string> carry(std::string_view source, const std::optional<Path>& vibe,
                                              bool copy);

// The file of a "clip:<file>" source as a channel added through the API
// takes it: an absolute path, or a relative one inside the running vibe's
// folder (when a vibe with a folder runs); a file that is there, not a
// folder. Or the message that says why not.
std::expected<Path, std::string> added_file(std::string_view source, const std::optional<Path>& vibe);

// The beat clock at a host time: the hub's published clock, or beat 0 at
// 120 bpm, not playing, before it has published one.
using Clock = std::function<ovanti_clip::ClipClock(std::chrono::steady_clock::time_point)>;
Clock clock();

}  // namespace zelmor::clips
