// The one way the hub brings files in from the network. A URL is fetched
// into a file by the system's curl, run as a child without a shell; every
// downloaded file is checked against its expected size and SHA-256; a set of
// files is assembled in a staging folder that goes on the first failure, and
// the finished folder is moved onto its destination in two renames, so the
// destination is either replaced whole or left as it was.
//
// Nothing here keeps state or threads: every call runs on the caller's
// thread and returns when it is done. Error messages are meant for people
// and are passed on unchanged by the callers.
//
// `Fetch` fetches a URL into a file; `Curl` runs `/usr/bin/curl` as a child
// (no shell; killed by the system when the thread that waits for it ends, so a
// quit or a crash leaves no curl behind; its standard error read while it
// runs, a look at the file's size every 200 ms for progress; a transfer slower
// than a byte a second for 60 s ends). `check` digests a file with libsodium's
// SHA-256 in 64 KiB chunks against its size and digest; `stage` fetches a list
// of files into a staging folder that goes on the first failure;
// `put_in_place` moves it onto its destination with the old one set aside as
// `.<name>.old` until the new one stands; `get` fetches a small document
// through a temporary file of each call's own; `set_read_only` and
// `remove_tree` (which gives files their owner's write bit back only to remove
// them).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor_fetch {

using Path = std::filesystem::path;
using Outcome = std::expected<void, std::string>;
// The bytes received so far.
using Received = std::function<void(std::uint64_t)>;
// (bytes done, bytes in all) of a whole set.
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

// Fetches one URL into one file. Shared by threads: implementations are
// thread-safe.
class Fetch {
 public:
  virtual ~Fetch() = default;
  // The destination is left as the fetch left it, also on failure:
  // cleaning up is the caller's job.
  virtual Outcome fetch(std::string_view url, const Path& to, const Received& received) const = 0;
};

// `/usr/bin/curl` as a child process.
class Curl final : public Fetch {
 public:
  explicit Curl(std::optional<std::string> user_agent = std::nullopt,
                std::chrono::seconds stall = std::chrono::seconds(60))
      : user_agent_(std::move(user_agent)), stall_(stall) {}

  // curl's arguments after its own name. Besides the fixed options, a
  // transfer slower than one byte a second for `stall` ends (a server that
  // holds a connection open without sending would otherwise block the
  // caller for good).
  std::vector<std::string> arguments(std::string_view url, const Path& to) const;
  Outcome fetch(std::string_view url, const Path& to, const Received& received) const override;

 private:
  std::optional<std::string> user_agent_;
  std::chrono::seconds stall_;
};

// One file a download must produce.
struct File {
  // Relative to the download's folder, "/" between folders; also the last
  // part of its URL.
  std::string path;
  std::uint64_t size = 0;
  // 64 lower-case hexadecimal digits, compared byte for byte.
  std::string sha256;
  bool operator==(const File&) const = default;
};

// The file's SHA-256 as 64 lower-case hexadecimal digits, read in 64 KiB
// chunks, with its length; or "<path>: <error>" naming `shown`.
struct Digest {
  std::uint64_t size = 0;
  std::string sha256;
};
std::expected<Digest, std::string> digest(const Path& file, std::string_view shown);

// Whether the downloaded file is the one expected.
Outcome check(const Path& file, const File& expected);
std::uint64_t total(const std::vector<File>& files);
// Whether a relative path stays inside its folder: not empty, no
// backslash, no empty segment, no ".." segment, not starting with ".".
bool safe_path(std::string_view path);
// The base URL with its trailing "/" removed, then "/", then `path`.
std::string joined(std::string_view base, std::string_view path);

// On success `staging` holds exactly the listed files, verified; on failure
// it is gone.
Outcome stage(const Fetch& fetcher, std::string_view base_url, const std::vector<File>& files,
              const Path& staging, const Progress& progress);
// Moves `staged` onto `destination`, the old one set aside as
// ".<name>.old" beside it until the new one stands.
Outcome put_in_place(const Path& staged, const Path& destination);
Outcome download(const Fetch& fetcher, std::string_view base_url, const std::vector<File>& files,
                 const Path& staging, const Path& destination, const Progress& progress);
// A small document fetched into memory through a temporary file of its own
// in `folder`, gone afterwards in every case.
std::expected<std::string, std::string> get(const Fetch& fetcher, std::string_view url, const Path& folder);

enum class Bits : std::uint8_t { read_only, writable };
// Every file under `folder` (symbolic links left alone, folders keeping
// their permissions) loses its write bits, or gets them back for all.
// Never fails.
void set_read_only(const Path& folder, Bits bits);
// Removes the folder with everything in it, giving its files back their
// owner's write bit first; when the removal fails, what is left keeps the
// permissions it had.
Outcome remove_tree(const Path& folder);

}  // namespace zelmor_fetch
