#include "cli/commandline.h"

#include <cstdio>
#include <cstring>

namespace tolvine::cli {

bool isCommand(int argc, char** argv)
{
    return argc > 1 && (std::strcmp(argv[1], "publish") == 0 || std::strcmp(argv[1], "watch") == 0);
}

int run(int, char**)
{
    std::fputs("tolvineposter: this command is not available yet\n", stderr);
    return 1;
}

} // namespace tolvine::cli
