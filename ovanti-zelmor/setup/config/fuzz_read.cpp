// Fuzz driver: any text through the lenient and strict configuration readers,
// the moved-key stripping and the duplicate repair. None may crash, and on a
// valid document the stripped and repaired texts must stay valid.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/doc.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/config/keys.hpp"
#include "ovanti-zelmor/setup/config/log.hpp"
#include "ovanti-zelmor/setup/config/twice.hpp"

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  using namespace zelmor::config;
  static const bool quiet = (set_log_sink([](LogLevel, std::string_view) {}), true);
  (void)quiet;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = doc::Document::parse(text).has_value();
  for (bool keep : {false, true}) {
    keys::Stripped s =
        keys::strip(text, {keys::machine_moved(), keys::machine_layer_keys(), keys::outputs_moved()}, keep);
    if (valid && !doc::Document::parse(s.text)) std::abort();
  }
  if (std::optional<twice::Repaired> r = twice::repair(text, twice::machine_unique())) {
    if (!doc::Document::parse(r->text)) std::abort();
  }
  (void)Config::parse(text, "fuzz");
  (void)files::machine_read(text, "fuzz");
  (void)files::join(text, text, text);
}
