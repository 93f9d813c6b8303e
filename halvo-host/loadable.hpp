// Whether a plug-in file is a whole shared object this machine can map,
// judged from its ELF headers before the loader touches it: the loader maps
// a file's segments as its headers describe them, and a segment that runs
// past the end of a cut-short file faults the whole process (SIGBUS) the
// moment its pages are touched, where a refusal would have done.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvo_host::loadable {

// Nothing when the loader may be given `path`; otherwise the refusal
// "not a plug-in this machine can load: {path}: {reason}". A bare name
// (no folder in it) is the loader's to find on its own search path, and a
// file that cannot be opened is left to the loader to report in its words.
std::expected<void, std::string> check(const std::filesystem::path& path);

// `text` as an error about `path`: prefixed with the path unless it names
// it already, so that wrapping a loader's error never names a file twice.
std::string naming(std::string_view path, std::string_view text);

}  // namespace halvo_host::loadable
