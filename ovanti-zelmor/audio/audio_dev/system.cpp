/*
 * Chooses one audio system at the first call and hands the same one to each later caller, leaving
 * a flag that tells a missing sound server from real devices being switched off.
 */
#include "ovanti-zelmor/audio/audio_dev/system.hpp"

#include <mutex>

#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/real_io/real_io.hpp"
#include "platform/audio/notifier.hpp"
#include "platform/audio/pipewire.hpp"
#include "platform/audio/simulated.hpp"

namespace zelmor::audio_dev {

namespace {
// Written only inside the `call_once` below; `no_sound_server` calls `process_system` first, so
// the write is over before it reads.
bool server_missing = false;
}  // namespace

std::shared_ptr<ovanti_platform::audio::System> process_system() {
  static std::once_flag once;
  static std::shared_ptr<ovanti_platform::audio::System> system;
  std::call_once(once, [] {
    // Set before a system exists, so that a news thread that fails to start is logged from the
    // first watcher on.
    ovanti_platform::audio::on_no_news_thread([](const std::string& error) {
      zelmor::logger::warn("zelmor_hub::generators::audio", "audio: no device news thread: {}", error);
    });
    // This path leaves `server_missing` false: with real devices off, `no_sound_server` has
    // nothing to report.
    if (auto refused = real_io::check("the sound server")) {
      system = std::make_shared<ovanti_platform::audio::SimulatedSystem>();
      return;
    }
    auto real = ovanti_platform::audio::pipewire_system();
    if (real) {
      system = *real;
    } else {
      zelmor::logger::warn("zelmor_hub::generators::audio", "audio: no sound server ({}); no audio devices",
                           real.error().message);
      server_missing = true;
      system = std::make_shared<ovanti_platform::audio::SimulatedSystem>();
    }
  });
  return system;
}

std::optional<std::string> no_sound_server() {
  (void)process_system();
  if (!server_missing) return std::nullopt;
  return std::string("no sound server: start PipeWire, then reopen zelmor");
}

std::optional<std::string> refused(const std::string& what) {
  if (auto r = real_io::check("{}", what)) return r->text();
  return std::nullopt;
}

}  // namespace zelmor::audio_dev
