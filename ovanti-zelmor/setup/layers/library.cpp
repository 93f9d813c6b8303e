/*
 * Keeps named entries as files or folders under one directory and reads the disk anew on each
 * call, with no cached state. `target` gives the place an entry occupies and `path` the file or
 * folder a user of it opens; the other methods build on these two. Creating, removing and renaming
 * first check the new or given name with `plain`, then look at the disk, then act. The low-level
 * helpers return an errno value, 0 for success, which the methods turn into an `Error` with
 * context.
 */
#include "ovanti-zelmor/setup/layers/library.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"

namespace zelmor::layers {
namespace fs = std::filesystem;

namespace {

Error system_error(int err, std::string context) { return Error::from_errno(err).context(std::move(context)); }

// The character at `pos` (the strict reading of `utf8::decode`), advancing
// past it, or nothing for a malformed sequence.
std::optional<char32_t> next_char(std::string_view text, std::size_t& pos) {
  char32_t c = 0;
  const std::size_t len = ovanti_base::utf8::decode(text, pos, c);
  // `pos` stays where it was on a malformed sequence, so a caller that goes on must advance it
  // itself or loop forever.
  if (len == 0) return std::nullopt;
  pos += len;
  return c;
}

// Created once, on the first call, and kept for the life of the process. The result is the null
// locale when the system has no "C.UTF-8".
locale_t unicode_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool letter_or_number(char32_t c) {
  // ASCII is decided without the locale, so plain English names work even where the locale is
  // missing; other letters are then refused.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(0)) return false;
  return iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

bool white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// `stat` follows symbolic links, so a link to a regular file counts as one.
bool regular_file(const Path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool folder_at(const Path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `lstat` looks at the link itself, so a link pointing nowhere still counts as occupying its name.
bool anything_at(const Path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Makes missing parents too, and a folder that is already there is no error.
Result<void> make_folder(const Path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(Error::system(ec).context(fmt::format("creating {}", dir.string())));
  return {};
}

// Copies one file onto a path where nothing stands; gives errno on failure.
int copy_file_new(const Path& from, const Path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    // Saved before `close`, which may overwrite errno.
    int err = errno;
    ::close(in);
    return err;
  }
  // O_EXCL makes the open fail with EEXIST when something stands at `to`, even a dangling link.
  // The new file takes the source's permission bits, less those the umask removes.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  char buffer[65536];
  while (err == 0) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    // `write` may take fewer bytes than asked, so the rest of the buffer is offered again from
    // `done` on.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        // Leaves the inner loop only; the outer one then ends because `err` is set.
        break;
      }
      done += w;
    }
  }
  ::close(in);
  // Some file systems report a failed write only at close, so this result counts too, but it does
  // not hide an earlier error.
  if (::close(out) != 0 && err == 0) err = errno;
  return err;
}

// Renames without ever replacing what appeared at `to` in the meantime.
int rename_no_replace(const Path& from, const Path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // Only these two errors mean that the flag or the call is not supported. Others, EEXIST among
  // them, are the real answer.
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the flag: a file can still be linked in (which
  // fails on an existing target) and its old name dropped.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  err = errno;
  // Hard links cannot be made to folders, which gives EPERM, so folder entries go on to the plain
  // rename. That call can replace an existing file or empty folder, hence the look at `to` first.
  if (err != EPERM && err != EXDEV) return err;
  if (anything_at(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string_view name_of(Layer layer) {
  switch (layer) {
    case Layer::inputs: return "inputs";
    case Layer::outputs: return "outputs";
    case Layer::routing: return "routing";
    case Layer::vibe: return "vibe";
    // Leaves the switch so that the return at the end serves `mappings` and also satisfies the
    // compiler that a value is returned on each path.
    case Layer::mappings: break;
  }
  return "mappings";
}

Result<void> plain(std::string_view name) {
  auto refuse = [&] {
    return ovanti_base::fail(fmt::format(
        "{} is not a name: letters, digits, - _ . and spaces, at most 64, not starting with .",
        ovanti_base::text::quoted(name)));
  };
  // The size is in bytes, not characters: 33 times "é" is 66 bytes and is refused. Refusing a
  // leading dot also rules out "." and "..", and as "/" is not an allowed character, a valid name
  // stays a single path component.
  if (name.empty() || name.size() > 64 || name.front() == '.') return refuse();
  std::size_t pos = 0;
  std::optional<char32_t> first, last;
  while (pos < name.size()) {
    std::optional<char32_t> c = next_char(name, pos);
    if (!c) return refuse();
    if (!first) first = c;
    last = c;
    if (*c == ' ' || *c == '-' || *c == '_' || *c == '.') continue;
    if (!letter_or_number(*c)) return refuse();
  }
  // Both optionals hold a value here, since an empty name was refused above and each pass of the
  // loop sets them.
  if (white_space(*first) || white_space(*last)) return refuse();
  return {};
}

// Replaces characters only; length, a leading dot and spaces at the ends are left alone, so the
// result may still fail `plain`. With '-' as `other`, "a/b" becomes "a-b" but ".x" stays ".x".
std::string plain_chars(std::string_view text, char other) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t from = pos;
    std::optional<char32_t> c = next_char(text, pos);
    if (!c) {
      out += other;
      // Steps over a single byte, so decoding can pick up again at the next valid character
      // instead of losing it.
      pos = from + 1;
      continue;
    }
    if (*c == ' ' || *c == '-' || *c == '_' || *c == '.' || letter_or_number(*c))
      out.append(text.substr(from, pos - from));
    else
      out += other;
  }
  return out;
}

Library Library::folder_with_file(Path dir, std::string file, std::string what) {
  return Library{Kind::FolderWithFile, std::move(dir), std::move(file), std::move(what)};
}
Library Library::folder(Path dir, std::string what) { return Library{Kind::Folder, std::move(dir), {}, std::move(what)}; }
Library Library::file(Path dir, std::string extension, std::string what) {
  return Library{Kind::File, std::move(dir), std::move(extension), std::move(what)};
}

// For dir "d", name "x" and fixed "f.toml", a FolderWithFile entry has the target d/x and the path
// d/x/f.toml. For the other two kinds target and path are the same.
Path Library::target(std::string_view name) const {
  if (kind == Kind::File) return dir / fmt::format("{}.{}", name, fixed);
  return dir / Path(std::string(name));
}

Path Library::path(std::string_view name) const {
  if (kind == Kind::FolderWithFile) return dir / Path(std::string(name)) / fixed;
  return target(name);
}

// A FolderWithFile entry exists only once its fixed file does. A folder without that file is no
// entry but still occupies the name, which is why creating and renaming ask `anything_at` instead.
bool Library::exists(std::string_view name) const {
  switch (kind) {
    case Kind::FolderWithFile:
    case Kind::File: return regular_file(path(name));
    case Kind::Folder: break;
  }
  return folder_at(path(name));
}

std::vector<std::string> Library::names() const {
  std::vector<std::string> out;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return out;
  const std::string suffix = "." + fixed;
  while (dirent* entry = ::readdir(listing)) {
    std::string_view file_name = entry->d_name;
    if (file_name == "." || file_name == "..") continue;
    if (!ovanti_base::utf8::valid(file_name)) continue;
    std::string_view name = file_name;
    if (kind == Kind::File) {
      if (!name.ends_with(suffix)) continue;
      name.remove_suffix(suffix.size());
    }
    // Keeps out strays such as a file called only ".toml", whose name is empty once the suffix is
    // gone, and entries of the wrong type for this kind.
    if (plain(name) && exists(name)) out.emplace_back(name);
  }
  ::closedir(listing);
  // `readdir` promises no order, so sorting makes the listing repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

Result<Path> Library::create_from(std::string_view name, const std::optional<std::string>& from) const {
  if (Result<void> ok = plain(name); !ok) return std::unexpected(ok.error());
  const Path to = target(name);
  if (anything_at(to)) {
    return ovanti_base::fail(fmt::format("{} {} already exists", what, ovanti_base::text::quoted(name)));
  }
  auto missing = [&](std::string_view which) {
    return ovanti_base::fail(fmt::format("no {} {}", what, ovanti_base::text::quoted(which)));
  };
  if (kind == Kind::File) {
    // The library's folder may not exist before its first entry; opening a file inside it would
    // then fail.
    if (Result<void> made = make_folder(dir); !made) return std::unexpected(made.error());
    if (from) {
      if (!exists(*from)) return missing(*from);
      if (int err = copy_file_new(path(*from), to); err != 0) {
        return std::unexpected(system_error(err, fmt::format("copying to {}", to.string())));
      }
    } else {
      int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) return std::unexpected(system_error(errno, fmt::format("creating {}", to.string())));
      ::close(fd);
    }
  } else if (from) {
    if (!exists(*from)) return missing(*from);
    // Copies the target, so a FolderWithFile entry brings along the whole folder and not just its
    // fixed file.
    if (Result<void> copied = copy_dir(target(*from), to); !copied) return std::unexpected(copied.error());
  } else {
    // Only the folder is made. For FolderWithFile the path returned below names a file that is not
    // there yet, and `exists` stays false until it is written.
    if (Result<void> made = make_folder(to); !made) return std::unexpected(made.error());
  }
  return path(name);
}

Result<void> Library::remove(std::string_view name) const {
  if (Result<void> ok = plain(name); !ok) return ok;
  if (!exists(name)) return ovanti_base::fail(fmt::format("no {} {}", what, ovanti_base::text::quoted(name)));
  // The target, not the path: for FolderWithFile the whole folder goes, with whatever else lies in
  // it.
  const Path gone = target(name);
  std::error_code ec;
  if (kind == Kind::File) {
    fs::remove(gone, ec);
  } else {
    fs::remove_all(gone, ec);
  }
  if (ec) return std::unexpected(Error::system(ec).context(fmt::format("deleting {}", gone.string())));
  return {};
}

Result<Path> Library::rename(std::string_view from, std::string_view to) const {
  if (Result<void> ok = plain(from); !ok) return std::unexpected(ok.error());
  if (Result<void> ok = plain(to); !ok) return std::unexpected(ok.error());
  if (!exists(from)) return ovanti_base::fail(fmt::format("no {} {}", what, ovanti_base::text::quoted(from)));
  const Path source = target(from);
  const Path destination = target(to);
  // Also refuses renaming an entry to its own name, as that name is occupied by the entry itself.
  if (anything_at(destination)) {
    return ovanti_base::fail(fmt::format("{} {} already exists", what, ovanti_base::text::quoted(to)));
  }
  if (int err = rename_no_replace(source, destination); err != 0) {
    // Something took the name after the check above; the message is the same as if the check had
    // found it.
    if (err == EEXIST) {
      return ovanti_base::fail(fmt::format("{} {} already exists", what, ovanti_base::text::quoted(to)));
    }
    return std::unexpected(
        system_error(err, fmt::format("renaming {} to {}", source.string(), destination.string())));
  }
  return path(to);
}

std::string Library::free_name(std::string_view name) const {
  if (!exists(name)) return std::string(name);
  // With "a" and "a-2" in use the result is "a-3". The name is only proposed, not reserved, so
  // creating it can still fail.
  for (std::uint32_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", name, n);
    if (!exists(candidate)) return candidate;
    // Ends the search before the counter would wrap round to 0.
    if (n == UINT32_MAX) return candidate;
  }
}

Result<void> copy_dir(const Path& from, const Path& to) {
  if (Result<void> made = make_folder(to); !made) return made;
  DIR* listing = ::opendir(from.c_str());
  if (listing == nullptr) return std::unexpected(system_error(errno, fmt::format("reading {}", from.string())));
  Result<void> result;
  while (true) {
    // `readdir` returns null both at the end and on failure; only an errno cleared beforehand
    // tells the two apart.
    errno = 0;
    dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) result = std::unexpected(Error::from_errno(errno));
      break;
    }
    std::string_view file_name = entry->d_name;
    if (file_name == "." || file_name == "..") continue;
    const Path source = from / file_name;
    const Path destination = to / file_name;
    struct stat st {};
    // `lstat` keeps a link to a folder from being entered, so links that form a circle cannot make
    // the recursion endless. A link to a file is copied as a file with the contents it points to.
    if (::lstat(source.c_str(), &st) != 0) {
      result = std::unexpected(Error::from_errno(errno));
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      result = copy_dir(source, destination);
    } else if (int err = copy_file_new(source, destination); err != 0) {
      result = std::unexpected(
          system_error(err, fmt::format("copying {} to {}", source.string(), destination.string())));
    }
    // Stops at the first failure but leaves through the end of the function, so the listing is
    // closed. What was copied so far stays.
    if (!result) break;
  }
  ::closedir(listing);
  return result;
}

std::uint64_t modified_unix_ms(const Path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  // Whole milliseconds, rounded down: 2 s and 345'678'901 ns give 2345.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

}  // namespace zelmor::layers
