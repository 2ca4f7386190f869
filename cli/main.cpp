// zorv, the command-line host of the MSAC-SR1 plugin.
#include "commands.h"

int main(int argc, char** argv) {
    return zorv::cli::run(argc, argv);
}
