// The one executable of the hub. Its subcommands arrive with the process
// shell; until then it says what it is and that the hub is not here yet.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "run") == 0) {
    std::fprintf(stderr, "ovanti-zelmor: the hub is not built yet; nothing runs\n");
    return 0;
  }
  std::fprintf(stderr, "usage: ovanti-zelmor run\n");
  return 2;
}
