#include "ovanti-zelmor/shell/save/save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "ovanti-base/fd.hpp"
#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-toml/edit.hpp"

namespace zelmor::save {
namespace {

using ovanti_base::Error;
using ovanti_toml::ArrayOfTables;
using ovanti_toml::Item;
using ovanti_toml::Table;
using ovanti_toml::Value;

using ovanti_base::Fd;

Error system_error(std::string context) { return Error::from_errno(errno).context(std::move(context)); }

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

}  // namespace

std::filesystem::path saving_sibling(const std::filesystem::path& target) {
  auto sibling = target;
  sibling.replace_extension("toml.saving");
  return sibling;
}

std::filesystem::path link_target(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  // As many hops as the system follows before it calls it a loop.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(at, ec)) break;
    std::filesystem::path to = std::filesystem::read_symlink(at, ec);
    if (ec) break;
    to = to.is_absolute() ? to : at.parent_path() / to;
    // "..": resolved on the folders as they are, the missing end kept
    std::filesystem::path shown = std::filesystem::weakly_canonical(to, ec);
    at = ec ? to : shown;
  }
  return at;
}

Result<void> write_atomic(const std::filesystem::path& link_or_target, std::string_view text, mode_t new_file_mode,
                          mode_t mode_ceiling) {
  // A setup file that is a link (into a folder of dotfiles, say) is written
  // where it points, also when that file was just moved away, so that the
  // link stays a link.
  const std::filesystem::path target = link_target(link_or_target);
  const auto sibling = saving_sibling(target);
  const std::string writing = "writing " + sibling.string();
  mode_t mode = new_file_mode;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  mode &= mode_ceiling;

  Fd fd(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return std::unexpected(system_error(writing));
  // A write that fails (a full disk) leaves no empty or half-written
  // sibling behind; the error is the write's, taken before the sibling goes.
  const auto failed = [&](const std::string& context) {
    Error error = system_error(context);
    ::unlink(sibling.c_str());
    return std::unexpected(std::move(error));
  };
  // an old sibling or the umask may have left another mode
  if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0) return failed(writing);
  if (::close(fd.release()) != 0) return failed(writing);

  const std::string replacing = "replacing " + target.string();
  // The sibling is whole here: a rename that fails leaves it for the next try.
  if (::rename(sibling.c_str(), target.c_str()) != 0) return std::unexpected(system_error(replacing));
  auto folder = target.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || (::fsync(dir.get()) != 0 && errno != EINVAL))
    return std::unexpected(system_error(replacing));
  return {};
}

static Result<std::string> read_text(const std::filesystem::path& path) {
  const std::string reading = "reading " + path.string();
  auto text = ovanti_base::read_all(path);
  if (!text) return std::unexpected(std::move(text.error()).context(reading));
  if (!ovanti_base::utf8::valid(*text))
    return std::unexpected(Error("the file is not UTF-8 text").context(reading));
  return text;
}

Result<bool> rewrite(const std::filesystem::path& target, const Edit& edit, const Ceiling& ceiling) {
  auto old_text = read_text(target);
  if (!old_text) return std::unexpected(std::move(old_text.error()));
  auto new_text = edit(*old_text);
  if (!new_text) return std::unexpected(std::move(new_text.error()));
  if (*new_text == *old_text) return false;
  const mode_t most = ceiling ? ceiling(*new_text) : 07777;
  if (auto written = write_atomic(target, *new_text, 0644, most); !written)
    return std::unexpected(std::move(written.error()));
  return true;
}

Result<std::filesystem::path> save_config_with(
    const std::function<Result<std::filesystem::path>()>& save_target, const Edit& config_text,
    const Ceiling& ceiling) {
  auto path = save_target();
  if (!path) return path;
  auto old_text = read_text(*path);
  if (!old_text) return std::unexpected(std::move(old_text.error()));
  auto new_text = config_text(*old_text);
  if (!new_text) return std::unexpected(std::move(new_text.error()));
  if (*new_text != *old_text) {
    const mode_t most = ceiling ? ceiling(*new_text) : 07777;
    if (auto written = write_atomic(*path, *new_text, 0644, most); !written)
      return std::unexpected(std::move(written.error()));
  }
  return path;
}

Table& table_at(Table& table, std::string_view key, bool implicit) {
  return ovanti_toml::table_at(table, key, implicit);
}

void set_value(Table& table, std::string_view key, Item item) { ovanti_toml::set_value(table, key, std::move(item)); }

Value float32(float value, bool whole_as_integer) {
  if (whole_as_integer && std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e18f)
    return Value(static_cast<std::int64_t>(value));
  Value v(static_cast<double>(value));
  v.repr = ovanti_base::text::widened(value);
  return v;
}

}  // namespace zelmor::save
