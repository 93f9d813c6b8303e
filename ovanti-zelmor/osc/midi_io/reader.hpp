// The MIDI input's generator as this hub has it: a thread ("ovanti-zelmor
// midi") that scans the ports when they change or the wishes change, and
// sends every packet of the ports it reads to the hub as its raw bytes,
// `/zelmor/local/midi/<device>/raw` with one blob, stamped with the time the
// packet arrived. The input thread with the splitter and the device values
// takes the events of the same queue in its place.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-zelmor/osc/midi_io/scan.hpp"
#include "ovanti-zelmor/osc/shared_io/generator.hpp"

namespace zelmor::midi_io {

// "/zelmor/local/midi/<device>/raw"
std::string raw_address(std::string_view device);

class PortReader final : public shared_io::Generator {
 public:
  PortReader(std::shared_ptr<Backend> backend, std::shared_ptr<shared_io::SharedIo> io,
             std::vector<std::string> config_inputs);
  ~PortReader() override;

  std::string_view name() const override { return "midi"; }
  // Fails with "MIDI unavailable: {}" when the ports cannot be listed; a hub
  // without real devices lists none and starts.
  ovanti_base::Result<void> start(shared_io::Sender sender) override;

 private:
  void run(shared_io::Sender sender);

  std::shared_ptr<Backend> backend_;
  std::shared_ptr<shared_io::SharedIo> io_;
  std::vector<std::string> config_inputs_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

}  // namespace zelmor::midi_io
