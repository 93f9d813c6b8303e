// Writes every schema document of the API (each operation's parameters and
// result, and the request set), with samples: each operation's parameters and
// request as written, and a fresh result's answer, for an independent
// validator to check.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ovanti-api/meta.hpp"
#include "zelmor-api/api.hpp"
#include "zelmor-api/request.hpp"
#include "zelmor-api/response.hpp"

namespace {

using nlohmann::json;
using namespace zelmor_api;

void write(const std::filesystem::path& path, const json& value) {
  std::ofstream(path) << value.dump(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write-api-schemas FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder / "samples");
  write(folder / "ZelmorRequest.json", ovanti_api::meta::schema_of<ZelmorRequest>());
  json requests = json::array();
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (
        [&] {
          const auto& m = ZELMOR_API_META.methods[K];
          const std::string params = std::string(m.name) + ".params";
          const std::string result = std::string(m.name) + ".result";
          write(folder / (params + ".json"), m.params_schema());
          write(folder / (result + ".json"), m.result_schema());
          ZelmorRequest request(typename RequestAlternative<K>::type{});
          json envelope = request.envelope();
          write(folder / "samples" / (params + ".json"), envelope[std::string(m.name)]);
          requests.push_back(envelope);
          auto answer = ZelmorResponse(std::in_place_index<K>).into_json();
          if (!answer) {
            std::cerr << answer.error().message << "\n";
            std::exit(1);
          }
          write(folder / "samples" / (result + ".json"), *answer);
        }(),
        ...);
  }
  (std::make_index_sequence<operation_count>{});
  write(folder / "samples" / "ZelmorRequest.json", requests);
  return 0;
}
