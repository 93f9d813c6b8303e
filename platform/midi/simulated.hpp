// A simulated MIDI port table for tests: ports come, go or come back as new
// ports; bytes are injected into the open inputs; what each
// output was sent is kept; failures are switched on by name; the news can be
// switched off.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/midi/midi.hpp"

namespace ovanti_platform::midi {

class SimulatedMidi final : public System, public std::enable_shared_from_this<SimulatedMidi> {
 public:
  struct Options {
    // False: `watch` fails, as a layer that tells nothing.
    bool news = true;
  };
  static std::shared_ptr<SimulatedMidi> make(Options options);
  static std::shared_ptr<SimulatedMidi> make() { return make(Options{}); }

  // A port other programs send from (a source) or read (a destination); its id.
  // A port made without a name has one the layer cannot read.
  std::string add_source(std::optional<std::string> name);
  std::string add_destination(std::optional<std::string> name);
  void remove(const std::string& id);
  // The same port gone and back: a new id, the same name and place. The new id.
  std::string replug(const std::string& id);

  // Hands `bytes` to every open input of the source `id`, stamped `host_ns`;
  // how many inputs got them.
  std::size_t inject(const std::string& id, std::vector<std::uint8_t> bytes, std::uint64_t host_ns);
  // Every packet sent to the port `id` (a destination or a virtual source).
  std::vector<std::vector<std::uint8_t>> sent(const std::string& id) const;
  // The hub's own sources, as (id, name).
  std::vector<std::pair<std::string, std::string>> virtuals() const;
  // Inputs open now on the source `id`, and their connection names.
  std::vector<std::string> readers(const std::string& id) const;
  // How many times the sources and destinations were listed.
  std::size_t listings() const;

  // Failures, each with the layer's text; an empty text switches it off.
  void fail_client(std::string text);   // every operation: no client
  void fail_connect(std::string text);  // opening inputs and outputs
  void fail_virtual(std::string text);
  void fail_send(std::string text);

  std::string_view kind() const override { return "simulated"; }
  Result<std::vector<Port>> sources() override;
  Result<std::vector<Port>> destinations() override;
  Result<std::unique_ptr<Input>> open_input(const Port& port, std::string_view name, Receive receive) override;
  Result<std::unique_ptr<Output>> open_output(const Port& port, std::string_view name) override;
  Result<std::unique_ptr<Output>> create_virtual(std::string_view name) override;
  Result<std::unique_ptr<Watch>> watch(std::function<void()> changed) override;

  explicit SimulatedMidi(Options options) : options_(options) {}

 private:
  struct Entry {
    std::string id;
    std::optional<std::string> name;
    bool source = true;
    bool own = false;  // a virtual source of the hub's own
  };
  struct Reader {
    std::string port;
    std::string name;
    Receive receive;
  };
  class SimInput;
  class SimOutput;
  class SimWatch;
  std::string add(std::optional<std::string> name, bool source, bool own);
  Result<std::vector<Port>> list(bool source);
  void changed();

  Options options_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::vector<Entry> ports_;
  std::map<std::uint64_t, Reader> readers_;
  std::uint64_t next_reader_ = 1;
  std::map<std::string, std::vector<std::vector<std::uint8_t>>> sent_;
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint64_t next_watch_ = 1;
  std::size_t listings_ = 0;
  std::string fail_client_, fail_connect_, fail_virtual_, fail_send_;
};

}  // namespace ovanti_platform::midi
