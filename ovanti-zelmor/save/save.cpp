/*
 * Saves TOML files so that the target holds either the old text or the new, and edits parsed
 * tables in memory. `rewrite` and `save_config_with` read the text, pass it to an edit and hand a
 * changed result to `write_atomic`, which fills a sibling file and renames it over the target.
 * Among the table helpers, `follow_order` moves rows and then calls `renumber`, since each table
 * carries its own stored position.
 */
#include "ovanti-zelmor/save/save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "ovanti-base/text.hpp"

namespace zelmor::save {
namespace {

using ovanti_base::Error;
using ovanti_toml::ArrayOfTables;
using ovanti_toml::Entry;
using ovanti_toml::Item;
using ovanti_toml::Table;
using ovanti_toml::Value;

// Reads `errno`, so it must run right after the failing call. Callers build the error in the
// return statement, before an `Fd` destructor can close a file and change `errno`.
Error system_error(std::string context) { return Error::from_errno(errno).context(std::move(context)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// `write` may take only part of the text, so the loop drops what was taken and goes on with the
// rest.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The entry's pairs laid out afresh, as if made in memory.
void lay_out_afresh(Table& table) {
  for (auto& e : table.entries) {
    e.leading.reset();
    e.eol.reset();
    e.order.reset();
    e.dotted.clear();
    e.key.decor = {};
    if (Value* v = e.item.value()) {
      v->decor = {};
    } else if (Table* t = e.item.table()) {
      lay_out_afresh(*t);
    }
  }
}

void visit_tables(Table& table, const std::function<void(Table&)>& f) {
  f(table);
  for (auto& e : table.entries) {
    if (Table* t = e.item.table()) {
      visit_tables(*t, f);
    } else if (ArrayOfTables* a = e.item.array_of_tables()) {
      for (auto& row : a->rows) visit_tables(row, f);
    }
  }
}

const std::string* name_of(const Table& row) {
  const Item* item = row.get("name");
  const Value* v = item ? item->value() : nullptr;
  return v && v->is_string() ? &v->string : nullptr;
}

bool is_utf8(std::string_view text) { return !ovanti_toml::invalid_utf8_at(text); }

}  // namespace

std::filesystem::path saving_sibling(const std::filesystem::path& target) {
  // `mix.toml` becomes `mix.toml.saving`. The sibling stays in the target's folder because
  // `rename` cannot cross file systems.
  auto sibling = target;
  sibling.replace_extension("toml.saving");
  return sibling;
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view text, mode_t new_file_mode) {
  const auto sibling = saving_sibling(target);
  const std::string writing = "writing " + sibling.string();
  mode_t mode = new_file_mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // `O_TRUNC` empties a sibling left by an earlier save, and `O_NOFOLLOW` makes the open fail if a
  // symbolic link stands at that name.
  Fd fd(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return std::unexpected(system_error(writing));
  // an old sibling or the umask may have left another mode
  if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0)
    return std::unexpected(system_error(writing));
  // Closed by hand because `close` can report a write error too, which the destructor would drop;
  // the rename must not follow such an error.
  if (::close(fd.release()) != 0) return std::unexpected(system_error(writing));

  const std::string replacing = "replacing " + target.string();
  if (::rename(sibling.c_str(), target.c_str()) != 0) return std::unexpected(system_error(replacing));
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the folder makes the rename itself last through a power cut. `EINVAL` is let pass
  // because some file systems cannot sync a folder. An error here comes after the rename, so the
  // target already has the new text.
  if (dir.get() < 0 || (::fsync(dir.get()) != 0 && errno != EINVAL))
    return std::unexpected(system_error(replacing));
  return {};
}

static Result<std::string> read_text(const std::filesystem::path& path) {
  const std::string reading = "reading " + path.string();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(system_error(reading));
  std::string text;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(reading));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!is_utf8(text)) return std::unexpected(Error("the file is not UTF-8 text").context(reading));
  return text;
}

// True means the file was written; false means the edit gave back the same text and nothing was
// written.
Result<bool> rewrite(const std::filesystem::path& target, const Edit& edit) {
  auto old_text = read_text(target);
  if (!old_text) return std::unexpected(std::move(old_text.error()));
  auto new_text = edit(*old_text);
  if (!new_text) return std::unexpected(std::move(new_text.error()));
  if (*new_text == *old_text) return false;
  if (auto written = write_atomic(target, *new_text); !written) return std::unexpected(std::move(written.error()));
  return true;
}

Result<std::filesystem::path> save_config_with(const std::function<Result<std::filesystem::path>()>& save_target,
                                               const Edit& config_text) {
  auto path = save_target();
  if (!path) return path;
  auto old_text = read_text(*path);
  if (!old_text) return std::unexpected(std::move(old_text.error()));
  auto new_text = config_text(*old_text);
  if (!new_text) return std::unexpected(std::move(new_text.error()));
  if (*new_text != *old_text) {
    if (auto written = write_atomic(*path, *new_text); !written) return std::unexpected(std::move(written.error()));
  }
  return path;
}

// Gives the table under `key`, making one where there is none. An inline table becomes a full
// table with its pairs kept; anything else is replaced by an empty table. `implicit` applies only
// to a table made here.
Table& table_at(Table& table, std::string_view key, bool implicit) {
  Entry* entry = table.find(key);
  if (!entry) {
    Table fresh;
    fresh.implicit = implicit;
    return *table.insert(key, Item(std::move(fresh))).table();
  }
  if (Table* existing = entry->item.table()) return *existing;
  Table fresh;
  fresh.implicit = implicit;
  if (Value* v = entry->item.value(); v && v->is_inline_table()) {
    fresh.entries = std::move(v->table().entries);
    // Layout kept from inside the braces would not fit pairs that now stand on lines of their own.
    lay_out_afresh(fresh);
    // comments above the key now stand above the header
    if (entry->leading && entry->leading->find('#') != std::string::npos) {
      std::string leading = *entry->leading;
      if (leading.front() != '\n' && leading.front() != '\r') leading.insert(0, "\n");
      fresh.header_leading = std::move(leading);
    }
  }
  entry->item = Item(std::move(fresh));
  return *entry->item.table();
}

void set_value(Table& table, std::string_view key, Item item) {
  Entry* entry = table.find(key);
  if (entry) {
    if (Value* old = entry->item.value()) {
      if (Value* fresh = item.value()) fresh->decor = old->decor;
      entry->item = std::move(item);
      return;
    }
  }
  table.insert(key, std::move(item));
}

// Hands the positions the rows already held back out in ascending order, following the rows'
// present order: positions 7 and 3 become 3 and 7. No position from outside is used, so tables
// elsewhere need no change.
void renumber(ArrayOfTables& rows) {
  std::vector<std::size_t> positions;
  // Tables that print no header (dotted ones, implicit ones without pairs)
  // take no position, so that they do not shift the others'.
  auto prints_header = [](const Table& t) { return !t.dotted && (!t.implicit || t.has_values()); };
  auto collect = [&](Table& t) {
    if (prints_header(t) && t.position) positions.push_back(*t.position);
  };
  for (auto& row : rows.rows) visit_tables(row, collect);
  if (positions.empty()) return;
  std::sort(positions.begin(), positions.end());
  std::size_t k = 0;
  auto assign = [&](Table& t) {
    if (!prints_header(t)) return;
    // Tables without a position can outnumber the positions collected; the extra ones share the
    // last position.
    t.position = k < positions.size() ? positions[k] : positions.back();
    ++k;
  };
  for (auto& row : rows.rows) visit_tables(row, assign);
}

// Rearranges only rows named in `wanted`; the others keep their index. With rows b, x, a and
// wanted a, b, the slots are 0 and 2 and the result is a, x, b.
void follow_order(ArrayOfTables& rows, std::span<const std::string> wanted) {
  std::vector<std::size_t> slots;
  std::vector<std::string> current;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string* name = name_of(rows.rows[i]);
    if (name && std::find(wanted.begin(), wanted.end(), *name) != wanted.end()) {
      slots.push_back(i);
      current.push_back(*name);
    }
  }
  std::vector<std::string> order;
  for (const auto& w : wanted)
    if (std::find(current.begin(), current.end(), w) != current.end()) order.push_back(w);
  if (current == order) return;
  std::vector<Table> copies;
  copies.reserve(slots.size());
  // Copied first, because filling one slot overwrites a row that a later slot may still need.
  for (auto slot : slots) copies.push_back(rows.rows[slot]);
  const std::size_t n = std::min(slots.size(), order.size());
  for (std::size_t p = 0; p < n; ++p) {
    for (const auto& copy : copies) {
      if (const std::string* name = name_of(copy); name && *name == order[p]) {
        rows.rows[slots[p]] = copy;
        break;
      }
    }
  }
  renumber(rows);
}

Value integer(std::int64_t value) { return Value(value); }

Value float32(float value, bool whole_as_integer) {
  // The bound stays below the largest 64-bit integer, about 9.22e18, so the cast cannot overflow.
  // With the flag set, 3.0 becomes the integer 3, while 2.5 stays a float.
  if (whole_as_integer && std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e18f)
    return Value(static_cast<std::int64_t>(value));
  Value v(static_cast<double>(value));
  // Made from the 32-bit value, because 0.1f widened to a double would by itself print as
  // 0.10000000149011612.
  v.repr = ovanti_base::text::widened(value);
  return v;
}

}  // namespace zelmor::save
