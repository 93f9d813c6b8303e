// The shader pack service: the offer read from the maker's web service, the
// packs installed in the packs folder, and the installs under way.
#include "ovanti-zelmor/setup/shaders/packs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/fd.hpp"
#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::shaders::packs {
namespace fs = std::filesystem;
using zelmor_api::shaders::ShaderPackNewer;

namespace {

constexpr std::string_view packs_target = "zelmor_hub::shaders::packs";
constexpr std::string_view kNotSetUp = "shader packs are not set up on this hub";
// Marks a folder as an installed pack: install writes it, installed skips a folder without one,
// and a pack may not bring a file of this name.
constexpr std::string_view kRecord = ".pack.json";
using Offer = std::expected<std::vector<Offered>, std::string>;

std::string names_or_none(const std::vector<std::string>& names) {
  return names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", "));
}

// A document of the offer, fetched and read as T, at most format 1.
template <class T>
std::expected<T, std::string> read_document(const zelmor_fetch::Fetch& fetcher, const std::string& url,
                                            const Path& work) {
  auto text = zelmor_fetch::get(fetcher, url, work);
  if (!text) return std::unexpected(fmt::format("can't read {}: {}", url, text.error()));
  auto doc = ovanti_serial::from_json_text<T>(*text);
  if (!doc)
    return std::unexpected(fmt::format("{} is not what zelmor reads: {}", url, doc.error().to_string()));
  if (doc->format > kFormat)
    return std::unexpected(fmt::format("{} is format {}, newer than this zelmor reads ({}): update zelmor",
                                       url, doc->format, kFormat));
  return std::move(*doc);
}

// Writes the record beside the staged files; "can't write .pack.json: …".
std::expected<void, std::string> write_record(const Path& folder, const Installed& record) {
  const std::string text = written(record);
  ovanti_base::Fd fd(::open((folder / kRecord).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // A write may take only part of the text, so the rest is tried again, and an interrupted call is
  // repeated. Any other failure leaves text in left, which the check below sees.
  std::string_view left = text;
  while (fd && !left.empty()) {
    const ssize_t n = ::write(fd.get(), left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing is part of the write, as an error held back until then is reported there. The release
  // hands the descriptor over first, so that Fd does not close it a second time.
  if (!fd || !left.empty() || ::close(fd.release()) != 0)
    return std::unexpected(fmt::format("can't write {}: {}", kRecord, ovanti_base::errno_text(errno)));
  return {};
}

}  // namespace

// Shared by the copies of a ShaderPacks. What stands above the mutex is set once in make and then
// read without the lock, also during a download.
struct ShaderPacks::Inner {
  std::string base_url;
  Path packs_dir;
  std::string program_version;
  std::shared_ptr<const zelmor_fetch::Fetch> fetcher;

  // The state that changes, behind `mutex`: the last offer read (none
  // before the first), the installs under way with their (done, all), and
  // why the last install of a pack failed.
  mutable std::mutex mutex;
  // Three states: not read yet, read and failed (the message), or read with its packs.
  std::optional<Offer> offer;
  // An entry also keeps a second install of the same pack out until the first has ended.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> progress;
  std::map<std::string, std::string> failures;

  // The leading dot keeps this folder out of installed, since pack_name refuses it, and no pack
  // can take the name.
  Path work() const { return packs_dir / ".download"; }

  std::expected<Pack, std::string> read_pack(const std::string& url, const std::string& name) const {
    auto pack = read_document<Pack>(*fetcher, url, work());
    // A pack file that bears another name than its index entry is refused, as its files would be
    // installed under the wrong name.
    if (pack && pack->name != name)
      return std::unexpected(fmt::format("{} is pack {}, not {}", url, ovanti_base::text::quoted(pack->name),
                                         ovanti_base::text::quoted(name)));
    return pack;
  }

  // The index, then each offered pack's file, one after the other.
  Offer read_offer() const {
    // Takes no lock, as it waits on the service. A failed index fails the whole offer; a pack
    // whose address or file fails is kept with its message, so that the others can still be listed
    // and installed.
    const std::string index_url = base_url + "index.json";
    auto index = read_document<Index>(*fetcher, index_url, work());
    if (!index) return std::unexpected(index.error());
    std::vector<Offered> out;
    for (Entry& entry : index->packs) {
      if (entry.kind != "shaders" || !pack_name(entry.name)) continue;
      auto url = under(index_url, entry.pack);
      if (!url) {
        out.push_back(Offered{std::move(entry), std::string(), std::unexpected(url.error())});
        continue;
      }
      // Read before the entry and the address are moved into the result, since both are needed
      // here.
      auto pack = read_pack(*url, entry.name);
      out.push_back(Offered{std::move(entry), std::move(*url), std::move(pack)});
    }
    return out;
  }

  // One pack's record from what is known; under `mutex`.
  ShaderPack status(const std::string& name, const Offered* offered,
                    const std::pair<Installed, Path>* here) const {
    ShaderPack out;
    out.name = name;
    out.title = offered ? offered->entry.title : here ? here->first.title : name;
    out.description = offered ? offered->entry.description : here ? here->first.description : std::string();
    if (here) {
      out.installed = here->first.version;
      out.path = here->second.string();
    }
    // Without a readable pack file version and newer stay empty, and so update is false.
    if (offered && offered->pack) {
      const std::vector<Version>& versions = offered->pack->versions;
      const Pick picked = pick(versions, program_version);
      if (picked.install) out.version = versions[*picked.install].version;
      if (picked.newer)
        out.newer = ShaderPackNewer{versions[*picked.newer].version, versions[*picked.newer].zelmor.min};
    }
    // Strictly later only: 1.9 installed with 1.10 offered is an update, 1.2 with 1.2.0 is not.
    out.update = out.installed && out.version && compare_versions(*out.version, *out.installed) > 0;
    if (auto under_way = progress.find(name); under_way != progress.end()) {
      out.installing = true;
      out.done = under_way->second.first;
      out.total = under_way->second.second;
    }
    if (auto failed = failures.find(name); failed != failures.end()) {
      out.error = failed->second;
    } else if (offered && !offered->pack) {
      out.error = offered->pack.error();
    }
    return out;
  }
};

ShaderPacks ShaderPacks::machine(const std::optional<std::string>& service,
                                 const std::optional<Path>& packs_dir) {
  // Without a service or a folder the object has no inner_: list, install and remove then answer
  // that packs are not set up, while listing and installed give nothing.
  if (!service || service->empty() || !packs_dir) return {};
  std::string_view host = *service;
  while (host.ends_with('/')) host.remove_suffix(1);
  return make(fmt::format("{}/zelmor/packs/", host), *packs_dir,
              std::make_shared<zelmor_fetch::Curl>(fmt::format("zelmor/{} shader-pack", kProgramVersion)),
              std::string(kProgramVersion));
}

ShaderPacks ShaderPacks::make(std::string base_url, Path packs_dir,
                              std::shared_ptr<const zelmor_fetch::Fetch> fetcher,
                              std::string program_version) {
  ShaderPacks out;
  out.inner_ = std::make_shared<Inner>();
  // The name index.json is joined on directly, and under takes everything up to the last "/" as
  // the folder.
  if (!base_url.ends_with('/')) base_url += '/';
  out.inner_->base_url = std::move(base_url);
  out.inner_->packs_dir = std::move(packs_dir);
  out.inner_->fetcher = std::move(fetcher);
  out.inner_->program_version = std::move(program_version);
  return out;
}

std::expected<ShaderPackList, ApiError> ShaderPacks::list() const {
  if (!inner_) return std::unexpected(ApiError::failed(std::string(kNotSetUp)));
  bool known = false;
  {
    std::lock_guard lock(inner_->mutex);
    // While an install runs, a list answers from the offer already kept, even a failed one, with
    // no new download; the progress comes from status.
    known = !inner_->progress.empty() && inner_->offer;
  }
  if (known) return listing();
  // Read outside the lock, so that progress reports and other calls do not wait for the service.
  // The result replaces the kept offer even when it is an error.
  Offer offer = inner_->read_offer();
  {
    std::lock_guard lock(inner_->mutex);
    inner_->offer = std::move(offer);
  }
  return listing();
}

ShaderPackList ShaderPacks::listing() const {
  ShaderPackList out;
  if (!inner_) return out;
  // Read from disk before the lock is taken. The pointers installed_as gives point into this list,
  // so it must outlive their use below.
  const std::vector<std::pair<Installed, Path>> here = installed();
  const auto installed_as = [&](const std::string& name) -> const std::pair<Installed, Path>* {
    auto found = std::ranges::find_if(here, [&](const auto& h) { return h.first.name == name; });
    return found == here.end() ? nullptr : &*found;
  };
  std::lock_guard lock(inner_->mutex);
  static const std::vector<Offered> nothing;
  // The first test asks whether an offer was read, the second whether it succeeded; otherwise the
  // empty list stands in, and the installed packs are still listed below.
  const std::vector<Offered>& offered = inner_->offer && *inner_->offer ? **inner_->offer : nothing;
  if (inner_->offer && !*inner_->offer) out.error = inner_->offer->error();
  for (const Offered& o : offered)
    out.packs.push_back(inner_->status(o.entry.name, &o, installed_as(o.entry.name)));
  // A pack in the offer already carries its installed version, so only the rest are added; they
  // stay listed when the service cannot be reached.
  for (const auto& h : here) {
    const bool listed =
        std::ranges::any_of(out.packs, [&](const ShaderPack& p) { return p.name == h.first.name; });
    if (!listed) out.packs.push_back(inner_->status(h.first.name, nullptr, &h));
  }
  return out;
}

ShaderPack ShaderPacks::one(std::string_view name) const {
  ShaderPackList all = listing();
  auto found = std::ranges::find_if(all.packs, [&](const ShaderPack& p) { return p.name == name; });
  if (found != all.packs.end()) return std::move(*found);
  // Neither offered nor installed, as after the removal of a pack the offer lacks: the name serves
  // as the title.
  ShaderPack bare;
  bare.name = std::string(name);
  bare.title = std::string(name);
  return bare;
}

std::vector<std::pair<Installed, Path>> ShaderPacks::installed() const {
  std::vector<std::pair<Installed, Path>> out;
  if (!inner_) return out;
  std::error_code ec;
  for (fs::directory_iterator it(inner_->packs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (!pack_name(entry.path().filename().string())) continue;
    auto text = ovanti_base::read_all(entry.path() / kRecord);
    if (!text) continue;
    auto record = read_installed(*text);
    if (!record) continue;
    out.emplace_back(std::move(*record), entry.path());
  }
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return a.first.name < b.first.name; });
  return out;
}

std::expected<ShaderPack, ApiError> ShaderPacks::install(const std::string& name) const {
  if (!inner_) return std::unexpected(ApiError::failed(std::string(kNotSetUp)));
  if (!pack_name(name))
    return std::unexpected(ApiError::invalid_params(
        fmt::format("{} is not a shader pack's name", ovanti_base::text::quoted(name))));
  Inner& in = *inner_;
  {
    std::lock_guard lock(in.mutex);
    // Asked and entered under one lock, so that of two calls for the same pack only one goes on.
    // The entry must be erased once the install ends, or the pack would count as being installed
    // for good.
    if (in.progress.contains(name))
      return std::unexpected(ApiError::failed(name + " is being installed already"));
    in.progress[name] = {0, 0};
    in.failures.erase(name);
  }
  Offer offer = in.read_offer();
  // Gathers every refusal in one result, so that the entry in progress is cleared in one place
  // below.
  const auto run = [&]() -> std::expected<void, std::string> {
    if (!offer) return std::unexpected(offer.error());
    auto found = std::ranges::find_if(*offer, [&](const Offered& o) { return o.entry.name == name; });
    if (found == offer->end()) {
      std::vector<std::string> names;
      for (const Offered& o : *offer) names.push_back(o.entry.name);
      return std::unexpected(fmt::format("there is no shader pack {} (there is: {})",
                                         ovanti_base::text::quoted(name), names_or_none(names)));
    }
    if (!found->pack) return std::unexpected(found->pack.error());
    const Pack& pack = *found->pack;
    const Pick picked = pick(pack.versions, in.program_version);
    if (!picked.install) {
      // With nothing to install, newer is the newest version; it is empty only for a pack with no
      // versions, hence the "?".
      const std::string min = picked.newer ? pack.versions[*picked.newer].zelmor.min : std::string("?");
      return std::unexpected(
          fmt::format("every version of {} needs a newer zelmor (at least {}; this is {}): update zelmor",
                      name, min, in.program_version));
    }
    const Version& version = pack.versions[*picked.install];
    auto location = under(found->url, version.folder);
    if (!location) return std::unexpected(location.error());
    std::vector<zelmor_fetch::File> files;
    for (const PackFile& f : version.files) {
      // Such a file would be overwritten by the record, which is written into the same folder.
      if (f.path == kRecord)
        return std::unexpected(
            fmt::format("{} {} names a file {}, which is zelmor's", name, version.version, kRecord));
      std::string digest = ovanti_base::text::lower_ascii(f.sha256);
      files.push_back(zelmor_fetch::File{f.path, f.size, std::move(digest)});
    }
    const Path staging = in.work() / name;
    auto staged = zelmor_fetch::stage(*in.fetcher, *location, files, staging,
                                      [&](std::uint64_t done, std::uint64_t all) {
                                        // Taken for each report while stage runs, so the mutex
                                        // must not be held around that call.
                                        std::lock_guard lock(in.mutex);
                                        in.progress[name] = {done, all};
                                      });
    if (!staged) return staged;
    const Installed record{kFormat,         name,           pack.title,      pack.description,
                           version.version, version.zelmor, *location + "/", version.files};
    // The record goes in before the files are made read-only and the folder is put in place, so
    // that a pack under its final name has its record.
    auto placed = write_record(staging, record);
    if (placed) {
      zelmor_fetch::set_read_only(staging, zelmor_fetch::Bits::read_only);
      placed = zelmor_fetch::put_in_place(staging, in.packs_dir / name);
    }
    // The staged files are dropped; a failure to remove them is ignored, as the first error is the
    // one to answer.
    if (!placed) {
      (void)zelmor_fetch::remove_tree(staging);
      return placed;
    }
    logger::info(packs_target, "shader packs: {} {} installed into {}", name, version.version,
                 ovanti_base::utf8::lossy((in.packs_dir / name).string()));
    return {};
  };
  const auto done = run();
  {
    std::lock_guard lock(in.mutex);
    // Erasing the entry and storing the outcome share one lock, so a listing never shows a failed
    // install as ended without its error. A failure leaves the kept offer as it was.
    in.progress.erase(name);
    if (done) {
      in.offer = std::move(offer);
    } else {
      in.failures[name] = done.error();
    }
  }
  if (!done) return std::unexpected(ApiError::failed(done.error()));
  // Called after the lock is released, since listing takes the same mutex, which is not recursive.
  return one(name);
}

std::expected<ShaderPack, ApiError> ShaderPacks::remove(const std::string& name) const {
  if (!inner_) return std::unexpected(ApiError::failed(std::string(kNotSetUp)));
  const std::vector<std::pair<Installed, Path>> here = installed();
  auto found = std::ranges::find_if(here, [&](const auto& h) { return h.first.name == name; });
  if (found == here.end()) {
    std::vector<std::string> names;
    for (const auto& h : here) names.push_back(h.first.name);
    return std::unexpected(ApiError::invalid_params(
        fmt::format("{} is not installed (installed: {})", name, names_or_none(names))));
  }
  {
    std::lock_guard lock(inner_->mutex);
    if (inner_->progress.contains(name))
      return std::unexpected(ApiError::failed(name + " is being installed: wait for it to finish"));
  }
  if (auto gone = zelmor_fetch::remove_tree(found->second); !gone)
    return std::unexpected(ApiError::failed(gone.error()));
  {
    std::lock_guard lock(inner_->mutex);
    // Clears an earlier install's error, which would otherwise stay on the removed pack's status.
    inner_->failures.erase(name);
  }
  return one(name);
}

}  // namespace zelmor::shaders::packs
