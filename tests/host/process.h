// Runs zorv (or another program) as a child process, the way a user's shell would, and
// captures what it prints.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zorv::test {

struct ProcessResult {
    int status = -1;  // exit status; 128 + N when killed by signal N
    std::string out;
    std::string err;
    bool timedOut = false;
};

// `env`: variables to set (nullopt: remove) over this process's environment.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         int timeoutSeconds = 60);

// The path of the zorv built beside the tests.
std::string zorvPath();

// A fresh folder under /tmp, removed with its contents when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return fPath; }
    std::string operator/(const std::string& leaf) const { return fPath + "/" + leaf; }

private:
    std::string fPath;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool exists(const std::string& path);
// The names in a folder (without "." and ".."), sorted.
std::vector<std::string> listFolder(const std::string& path);
// Lines of a text, without their newlines.
std::vector<std::string> lines(const std::string& text);

}  // namespace zorv::test

namespace zorv::test {

// A program left running while the test goes on (e.g. `zorv sim`); killed if still running
// when destroyed.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv,
                               const std::map<std::string, std::optional<std::string>>& env = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // The first line it prints on stdout, waiting at most `timeoutSeconds`; nullopt if none.
    std::optional<std::string> firstLine(int timeoutSeconds = 30);
    // Sends `signal` and waits for the exit (at most `timeoutSeconds`): its exit status.
    int stop(int signal, int timeoutSeconds = 30);
    const std::string& err();

private:
    void drain(int timeoutMillis);

    int fPid = -1;
    int fOut = -1;
    int fErr = -1;
    std::string fOutText;
    std::string fErrText;
};

}  // namespace zorv::test
