// What the benchmarks share of reading their command line and writing their tables.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace zorv::bench {

// A number with `digits` after the point, as the tables give it.
inline std::string fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

// A bench's options, one after another: `--name VALUE` or `--flag`.
class Arguments {
public:
    Arguments(int argc, char** argv, std::string program)
        : fArgc(argc), fArgv(argv), fProgram(std::move(program)) {}
    // The next option's name; false after the last.
    bool next() {
        if (++fAt >= fArgc) return false;
        fName = fArgv[fAt];
        return true;
    }
    const std::string& name() const { return fName; }
    // The value after the option; the program ends with 2 when there is none.
    std::string value() {
        if (fAt + 1 >= fArgc) {
            std::cerr << fProgram << ": " << fName << " needs a value\n";
            std::exit(2);
        }
        return fArgv[++fAt];
    }

private:
    int fArgc;
    char** fArgv;
    std::string fProgram;
    int fAt = 0;
    std::string fName;
};

}  // namespace zorv::bench
