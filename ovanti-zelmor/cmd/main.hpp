// The entry of `ovanti-zelmor`: logging first, the command line, then the
// chosen subcommand. Its status: 0; 1 after "Error: " and the report; 2 for
// a command-line error; 128 plus the signal's number when stopped.
#pragma once

namespace zelmor::cmd {

int main(int argc, char** argv);

}  // namespace zelmor::cmd
