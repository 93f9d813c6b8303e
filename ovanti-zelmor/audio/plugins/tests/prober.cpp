// The prober alone, as the hub's program is when the scan starts it.
#include <span>
#include <string>
#include <vector>

#include "ovanti-zelmor/audio/plugins/apart.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 2 || args[1] != zelmor::plugins::kProbeWord) return 2;
  zelmor::plugins::serve_probes(std::span<const std::string>(args).subspan(2));
}
