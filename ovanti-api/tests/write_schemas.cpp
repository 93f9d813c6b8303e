// Writes the API error's schema documents into a folder, for an independent
// validator to check against the draft 2020-12 meta-schema.
#include <fstream>
#include <iostream>
#include <string>

#include "ovanti-api/error.hpp"
#include "ovanti-api/meta.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write-schemas FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  std::ofstream(folder + "/ApiError.json") << ovanti_api::meta::schema_of<ovanti_api::ApiError>().dump(1);
  std::ofstream(folder + "/ApiErrorKind.json")
      << ovanti_api::meta::schema_of<ovanti_api::ApiErrorKind>().dump(1);
  std::ofstream(folder + "/null.json") << ovanti_api::meta::schema_of<std::monostate>().dump(1);
  return 0;
}
