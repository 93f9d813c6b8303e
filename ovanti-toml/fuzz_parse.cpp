// Fuzz driver: any bytes give a document or an error. A document must render
// back to the very bytes it was read from, its tables rendered alone must
// read back as the same data, and edits must leave a valid document.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovanti-toml/data.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-toml/edit.hpp"

void fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = ovanti_toml::Document::parse(text);
  if (!doc) {
    if (doc.error().offset > text.size()) std::abort();
    return;
  }
  if (doc->render() != text) std::abort();
  // every table rendered alone is a document again, with the same data
  for (const auto& e : doc->root.entries) {
    if (const auto* t = e.item.table()) {
      auto alone = ovanti_toml::data::read(ovanti_toml::render_alone(*t));
      if (!alone || !(*alone == ovanti_toml::data::of(*t))) std::abort();
    }
  }
  // edits: the first key goes, every array of tables loses its first row
  for (auto& e : doc->root.entries)
    if (e.item.array_of_tables()) e.item.remove_row(0);
  if (!doc->root.entries.empty()) doc->root.remove(doc->root.entries.front().key.name);
  // the first key becomes a standard table holding one more key
  if (!doc->root.entries.empty()) {
    const std::string key = doc->root.entries.front().key.name;
    auto& table = ovanti_toml::table_at(doc->root, key, false);
    ovanti_toml::set_value(table, "fuzz", ovanti_toml::Value(1));
  }
  const std::string edited = doc->render();
  if (!ovanti_toml::Document::parse(edited)) std::abort();
}
