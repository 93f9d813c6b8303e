#include "ovanti-base/thread_name.hpp"

#include <algorithm>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ovanti-base/utf8.hpp"

namespace ovanti_base::threads {
namespace {
thread_local std::string full_name_of_this_thread;
}

std::string kernel_name(std::string_view full_name) {
  // Every thread of the program carries its name first; the kernel's 15
  // bytes go to the role, which tells the threads apart.
  for (std::string_view program : {"ovanti-zelmor ", "zelmor "}) {
    if (full_name.starts_with(program) && full_name.size() > program.size()) {
      full_name.remove_prefix(program.size());
      break;
    }
  }
  return std::string(utf8::cut(full_name, 15));
}

void set_name(std::string_view full_name) {
  full_name_of_this_thread.assign(full_name);
  pthread_setname_np(pthread_self(), kernel_name(full_name).c_str());
}

std::string name() {
  if (!full_name_of_this_thread.empty()) return full_name_of_this_thread;
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

}  // namespace ovanti_base::threads
