// Named threads. Linux keeps at most 15 bytes of a thread's name; the full
// name lives in a thread-local that the logger and the panic log read.
#pragma once

#include <type_traits>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace ovanti_base::threads {

// Names the calling thread: the full name for the logger, its kernel name
// (below) for `/proc`, `top -H` and debuggers.
void set_name(std::string_view full_name);

// The calling thread's full name: the one given to `set_name`, else the
// kernel's name for it ("main" on the process's first thread).
std::string name();

// The kernel's form of a name: the role, without the program's name in
// front ("ovanti-zelmor audio levels" is "audio levels", "zelmor camera
// Desk Cam" is "camera Desk Cam"), cut to at most 15 bytes, never half a
// character.
std::string kernel_name(std::string_view full_name);

// Starts a thread that carries `name` from its first instruction. `f` may
// take the thread's std::stop_token.
template <typename F>
std::jthread spawn(std::string name, F f) {
  return std::jthread([name = std::move(name), f = std::move(f)](std::stop_token stop) mutable {
    set_name(name);
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      f(std::move(stop));
    } else {
      f();
    }
  });
}

}  // namespace ovanti_base::threads
