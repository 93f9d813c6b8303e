#include "ovanti-base/thread_name.hpp"

#include <algorithm>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ovanti_base::threads {
namespace {
thread_local std::string full_name_of_this_thread;
}

std::string kernel_name(std::string_view full_name) {
  std::size_t cut = std::min<std::size_t>(full_name.size(), 15);
  // back off to the start of a character rather than cut one in two
  if (cut < full_name.size()) {
    while (cut > 0 && (static_cast<unsigned char>(full_name[cut]) & 0xC0) == 0x80) --cut;
  }
  return std::string(full_name.substr(0, cut));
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
