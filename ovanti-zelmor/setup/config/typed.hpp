// The configuration's documents (and the vibes) read through the descriptions
// of their records, in TOML's own words: a refusal reads "{problem} for key
// `a.b` at line L column C", the line counted within the file that the part
// of a joined document came from. Included only by the sources that read a
// document: it brings in the JSON library.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "ovanti-serial/toml.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/config/doc.hpp"
#include "ovanti-zelmor/setup/config/loose.hpp"

namespace zelmor::config::typed {

// The two keys at the head of an inputs or outputs file.
struct Head {
  std::optional<std::uint32_t> format;
  bool locked = false;
  bool operator==(const Head&) const = default;
};
OVANTI_READ_ONLY(Head)

// An entry taken out of a reading because a value in it does not read: the
// rest of its file runs, and the file itself stays as it is.
struct TakenOut {
  // Which of a joined document's texts it stands in (`Document::segments`):
  // 0 the machine configuration, then the inputs and the outputs file.
  std::size_t segment = 0;
  std::size_t line = 0;
  // The entry: `[[input.channel]] "mic"`, `[[dest]] at line 4`, `mesh.codec`.
  std::string entry;
  // The refusal: "{problem} for key `a.b` at line L column C".
  std::string why;
  bool operator==(const TakenOut&) const = default;
};

// While one lives on a thread, `read_config` there reads a document that
// holds a value it cannot read without the entry that holds it (the row of
// an array of tables, else the key, which then takes its default), noting
// each entry here once, rather than refusing the whole document. Installed
// wherever the configuration is read with its layer files: the start, a
// reload, a layer switched to or looked at (`parse_leaving_out`).
class TakeOutEntries {
 public:
  TakeOutEntries();
  ~TakeOutEntries();
  TakeOutEntries(const TakeOutEntries&) = delete;
  TakeOutEntries& operator=(const TakeOutEntries&) = delete;
  std::vector<TakenOut> taken;

 private:
  TakeOutEntries* outer_;
};

// `Config` from a document; with `unread`, the keys it did not read, by
// dotted path in document order, repeats folded into "path ×n". A `[link]
// tempo` that is not a finite number is not taken: 120 stays, with a warning.
Result<Config> read_config(const doc::Document& document, std::vector<std::string>* unread);
Result<Head> read_head(const doc::Document& document);

// The refusal of a reading, at the place in the document of the value refused.
Error refusal(const doc::Document& document, const ovanti_serial::Reader& reader,
              const ovanti_toml::data::Table& table);

// Takes out of `root` (a copy of `document`'s) the entry that holds the value
// at `path`: the deepest row of an array of tables on the way, else the last
// key reached through tables only (which then takes its default). Its words
// (`[[input.channel]] "mic"`, `[[dest]] at line 4`, `mesh.codec`), or none
// when the path does not lead into the tree (nothing is taken out then).
std::optional<std::string> take_out(const doc::Document& document, doc::Node& root,
                                    const std::vector<ovanti_serial::Reader::Step>& path);

// An entry a reading left out: its words, the refusal, and the offset of
// the refused value in the document's text.
struct Refused {
  std::string entry;
  Error refusal;
  std::size_t offset = 0;
};

// `read_record`, each entry holding a value that does not read taken out of
// a copy of the tree (`take_out`) and the rest read again, `left_out` told of
// each; refused as `read_record` is when the value stands in no entry.
template <class T>
Result<T> read_leaving_out(const doc::Document& document, std::vector<std::string>* unread,
                           std::optional<std::span<const std::string_view>> keys,
                           const std::function<void(Refused)>& left_out) {
  std::optional<doc::Node> root;
  for (int round = 0; round < 256; ++round) {
    const ovanti_toml::data::Table table = doc::data_of(root ? *root : document.root);
    ovanti_serial::TomlRead<T> read =
        ovanti_serial::read_toml<T>(table, ovanti_serial::TomlWords::toml, keys);
    if (read.value) {
      if (unread) *unread = counted(ovanti_serial::toml_unread(read.reader, table));
      return std::move(*read.value);
    }
    Error refused = refusal(document, read.reader, table);
    const std::size_t at = ovanti_serial::toml_place(read.reader, table).offset.value_or(0);
    if (!root) root = document.root;
    std::optional<std::string> entry = take_out(document, *root, read.reader.error_path());
    if (!entry) return std::unexpected(std::move(refused));
    left_out(Refused{std::move(*entry), std::move(refused), at});
  }
  return ovanti_base::fail("too many entries that do not read");
}

// Any described record from a document's root table; `unread` as for
// read_config; `keys` as for ovanti_serial::read_toml.
template <class T>
Result<T> read_record(const doc::Document& document, std::vector<std::string>* unread,
                      std::optional<std::span<const std::string_view>> keys = std::nullopt) {
  const ovanti_toml::data::Table table = doc::data_of(document.root);
  ovanti_serial::TomlRead<T> read = ovanti_serial::read_toml<T>(table, ovanti_serial::TomlWords::toml, keys);
  if (!read.value) return std::unexpected(refusal(document, read.reader, table));
  if (unread) *unread = counted(ovanti_serial::toml_unread(read.reader, table));
  return std::move(*read.value);
}

}  // namespace zelmor::config::typed

namespace zelmor::config::loose {

// A document's record read leniently, with the keys it does not declare by
// dotted path in document order (repeats folded into "path ×n").
template <class T>
struct Read {
  T record;
  std::vector<std::string> unread;
};

// Any described record from a TOML text; a syntax error or an unusable value
// of a declared key fails under "parsing {label}". Reports nothing.
template <class T>
Result<Read<T>> parse(std::string_view text, std::string_view label) {
  Result<doc::Document> d = doc::Document::parse(text);
  if (!d) return std::unexpected(d.error().context("parsing " + std::string(label)));
  std::vector<std::string> unread;
  Result<T> record = typed::read_record<T>(*d, &unread);
  if (!record) return std::unexpected(record.error().context("parsing " + std::string(label)));
  return Read<T>{std::move(*record), std::move(unread)};
}

// `parse`, the keys it did not read reported once in the log (never in the
// start log), for the documents a loader reads on its own.
template <class T>
Result<T> from_str(std::string_view text, std::string_view label) {
  Result<Read<T>> read = parse<T>(text, label);
  if (!read) return std::unexpected(read.error());
  note(std::nullopt, label, read->unread);
  return std::move(read->record);
}

}  // namespace zelmor::config::loose
