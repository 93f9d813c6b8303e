// The audio system of this process: the machine's sound server when the
// process may open real devices and one answers, else an empty simulated
// system (which lists nothing and opens nothing until devices are plugged
// into it), so that a hub without real devices runs with the same code.
//
// A device's heard time is corrected for a buffer size changed since the
// stream opened only on a layer that times its buffers by the opening size
// (`System::times_follow_buffer` false): PipeWire and the simulated system
// time each cycle by the buffer they run, and get no correction.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio.hpp"

namespace zelmor::audio_dev {

std::shared_ptr<ovanti_platform::audio::System> process_system();

// Why this process hears nothing though it may open real devices: no sound
// server answered at start ("no sound server: start PipeWire, then reopen
// zelmor"). None when one did, or when real devices are off.
std::optional<std::string> no_sound_server();

// When the process runs without real devices: the refusal of `what`, in the
// real-device switch's words ("this hub runs without real devices: …").
std::optional<std::string> refused(const std::string& what);

}  // namespace zelmor::audio_dev
