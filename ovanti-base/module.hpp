// Modules of the program's own: shared objects it loads at run time, so that
// commands that need none of their libraries never load them. A module is
// looked for beside the program first (a copied build), then where the build
// put it, and stays loaded for the process's life, since what it hands out
// may outlive any one caller.
#pragma once

#include <elf.h>
#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ovanti_base::module {

// The module's handle, or why not, naming it by `what`: "<what> <built> is
// missing" or "<what> does not load: <the loader's words>". The module and
// each library its opening loaded keep none of the pages of theirs that are
// never written (release_read_only).
std::expected<void*, std::string> load(std::string_view what, std::string_view file_name,
                                       std::string_view built);

// Releases the whole pages of an object's relocation tables, found through
// its dynamic section, loaded at `base`, once the loader has applied them:
// nothing reads them again, but for the table of calls bound at their first
// call, which stays unless the object's calls were all bound at load (as it
// says, or `bound` when the opening asked for it). A page read again later
// is read afresh from its file. FFmpeg's libraries and those they load hold
// 4 MB of them.
void release_relocations(std::uintptr_t base, const ElfW(Dyn) * dynamic, bool bound = false);

// Releases the whole pages of an object's segments that are never written
// (its code, constants and the loader's tables), which the opening read
// through: a module loads a library with a hundred others behind it, and
// the pages their loading and set-up touched stayed in the process, most
// never read again. A page read again is read afresh from its file, as the
// kernel's cache has it. An object whose code the loader wrote into keeps
// every page.
void release_read_only(const dl_phdr_info& object);

// The named function of a loaded module; null when it has none.
void* symbol(void* handle, const char* name);

// Sets `*fn` to the module's function of that name; false when it has none.
template <typename Fn>
bool bind(void* handle, Fn* fn, const char* name) {
  *fn = reinterpret_cast<Fn>(symbol(handle, name));
  return *fn != nullptr;
}

}  // namespace ovanti_base::module

// Libraries of the system's that only some commands need (PipeWire, Vulkan,
// SDL, FFmpeg) are opened at their first use too, rather than by the loader
// at every start: a `ctl` call or `--help` then maps none of them. A layer
// lists the functions it calls (`OVANTI_SYSTEM_FUNCTIONS`); each becomes an
// object of the function's own name in the layer's namespace, which hides
// the system's declaration there, so calls read as they always did. Every
// listed function is looked up as the library opens: a missing one is an
// error there, never a lookup on a thread that must not wait.
namespace ovanti_base::module {

class SystemLibrary {
 public:
  // `what` names it in errors ("PipeWire"); `file` is its soname.
  SystemLibrary(std::string what, std::string file, std::vector<const char*> names);
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Opens it and looks up its functions, once; later calls answer as the
  // first did: "<what> (<file>) is not installed: <the loader's words>" or
  // "<what> (<file>) lacks <function>".
  const std::expected<void, std::string>& open();
  // The listed function at `at`. A layer whose entry did not check `open`
  // opens it here, and a library that cannot open ends the process, with
  // the words above: it was needed and is not there.
  void* function(std::size_t at);

 private:
  std::string what_;
  std::string file_;
  std::vector<const char*> names_;
  std::vector<void*> functions_;
  std::once_flag once_;
  std::expected<void, std::string> opened_;
  std::atomic<bool> ready_{false};
};

template <typename Fn, auto At, SystemLibrary& (*Library)()>
struct SystemFunction {
  template <typename... A>
  decltype(auto) operator()(A&&... args) const {
    if constexpr (std::is_function_v<std::remove_pointer_t<Fn>>)
      return found()(std::forward<A>(args)...);
    else  // a variable that holds the function (GnuTLS's gnutls_free)
      return (*found())(std::forward<A>(args)...);
  }
  // The library's own function, where a caller hands it on as a callback.
  operator Fn() const requires std::is_function_v<std::remove_pointer_t<Fn>> { return found(); }

 private:
  static Fn found() { return reinterpret_cast<Fn>(Library().function(static_cast<std::size_t>(At))); }
};

}  // namespace ovanti_base::module

#define OVANTI_SYSTEM_AT_(fn) fn,
#define OVANTI_SYSTEM_NAME_(fn) #fn,
#define OVANTI_SYSTEM_CALL_(fn) \
  inline constexpr ::ovanti_base::module::SystemFunction<decltype(&::fn), At::fn, &library> fn{};

// In a namespace of the layer's own (`LIST(F)` applies F to each function's
// name): the library `library()`, defined by OVANTI_SYSTEM_LIBRARY in one
// source file, and a caller of each function.
// A function's checking attributes (printf's format, a sentinel) do not
// carry over to its caller.
#define OVANTI_SYSTEM_FUNCTIONS(LIST)                                                       \
  enum class At : std::size_t { LIST(OVANTI_SYSTEM_AT_) };                                  \
  ::ovanti_base::module::SystemLibrary& library();                                          \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"") \
      LIST(OVANTI_SYSTEM_CALL_) _Pragma("GCC diagnostic pop")

// In the same namespace, in one source file. The library is never let go:
// objects that outlive `main` (a system held by a static) still call it.
#define OVANTI_SYSTEM_LIBRARY(LIST, what, file)                                                           \
  ::ovanti_base::module::SystemLibrary& library() {                                                       \
    static auto* lib = new ::ovanti_base::module::SystemLibrary(what, file, {LIST(OVANTI_SYSTEM_NAME_)}); \
    return *lib;                                                                                          \
  }
