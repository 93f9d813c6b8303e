// Writes the schema documents of the sample records into a folder, for an
// independent validator to check against the draft 2020-12 meta-schema.
#include <fstream>
#include <iostream>
#include <string>

#include "ovanti-serial/json.hpp"
#include "ovanti-serial/tests/samples.hpp"

namespace {

template <class T>
bool write(const std::string& folder, const std::string& name) {
  std::ofstream out(folder + "/" + name + ".json");
  out << ovanti_serial::schema_of<T>().dump(1) << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write-schemas FOLDER\n";
    return 2;
  }
  using namespace samples;
  const std::string folder = argv[1];
  bool ok = write<Peer>(folder, "Peer") && write<AddParams>(folder, "AddParams") &&
            write<Empty>(folder, "Empty") && write<std::monostate>(folder, "null") &&
            write<Mesh>(folder, "Mesh") && write<Source>(folder, "Source") && write<Kind>(folder, "Kind") &&
            write<Spec>(folder, "Spec") && write<Fps>(folder, "Fps") && write<Tagged>(folder, "Tagged") &&
            write<Gear>(folder, "Gear") && write<Label>(folder, "Label");
  return ok ? 0 : 1;
}
