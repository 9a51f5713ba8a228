// torvik-get: the terminal front end of the download engine.

#include "cli/CliProgram.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return torvik::RunTorvikGet(args);
}
