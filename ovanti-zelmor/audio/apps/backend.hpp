// What an app tap asks of the sound system, as an interface so that the
// following logic runs against fakes: the programs there are, opening,
// checking and closing taps. A tap holds the caller's sink while it runs and
// gives it back when closed, so that one sink feeds tap after tap.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/audio/apps/identity.hpp"
#include "ovanti-zelmor/audio/audio_dev/capture.hpp"

namespace zelmor::apps {

using audio_dev::Error;
using audio_dev::ErrorKind;
using audio_dev::Sink;
using Target = ovanti_platform::audio::TapTarget;

// An open tap of a backend.
class Tap {
 public:
  virtual ~Tap() = default;
};

struct OpenedTap {
  std::unique_ptr<Tap> tap;
  std::uint32_t rate = 0;
};
// A failed opening hands the sink back for the next attempt.
struct Refused {
  Error error;
  Sink sink;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<Proc> processes() = 0;
  virtual std::optional<std::uint32_t> translate(std::int32_t pid) = 0;
  virtual std::expected<OpenedTap, Refused> open(const std::vector<Target>& targets, Mute mute,
                                                 Sink sink) = 0;
  // Stops the tap and gives back its sink.
  virtual Sink close(std::unique_ptr<Tap> tap) = 0;
  // None while healthy, else what is wrong.
  virtual std::optional<std::string> health(Tap& tap, bool playing) = 0;
  virtual std::vector<std::uint32_t> objects() = 0;
  virtual std::optional<Proc> process(std::uint32_t object) = 0;
};

}  // namespace zelmor::apps
