// The one executable of the hub and its command-line clients.
#include "ovanti-zelmor/cmd/main.hpp"

int main(int argc, char** argv) { return zelmor::cmd::main(argc, argv); }
