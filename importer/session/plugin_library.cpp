/*
 * Finds the plugin's shared library, loads it and fills a table of its entry points. The default
 * path comes from the running program's own folder, so it doesn't depend on the working directory.
 * A PluginLibrary that constructs has its handle open and each slot resolved; otherwise the
 * constructor throws. The pointers in the table lead into the loaded library, so they must not be
 * called once the object is destroyed.
 */
#include "importer/session/plugin_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <type_traits>

#include "importer/errors.h"

namespace zorv::importer {

namespace {

bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string executableFolder() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    // readlink writes no terminating NUL, so the string is built from the returned length.
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string defaultPluginPath() {
    const std::string folder = executableFolder();
    const std::string installed = folder + "/" ZORV_PLUGIN_INSTALL_REL "/" ZORV_PLUGIN_FILE;
    const std::string built = folder + "/../lib/" ZORV_PLUGIN_FILE;
    // The build-tree path is also the fallback when neither file exists, so a later load error
    // names that one.
    const std::string& found = fileExists(installed) ? installed : built;
    // realpath fails on a path that does not exist; the unresolved path is then returned as it is.
    if (char* real = realpath(found.c_str(), nullptr)) {
        std::string tidy = real;
        std::free(real);
        return tidy;
    }
    return found;
}

PluginLibrary::PluginLibrary(const std::string& path) : fPath(path) {
    if (!fileExists(path))
        throw failure("There is no plugin at " + path + " (give its path with --plugin PATH).");
    // RTLD_NOW makes undefined functions fail here, not at a first call in mid-session.
    fHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (fHandle == nullptr) {
        // dlerror clears its message when read, so it is called once and kept.
        const char* why = dlerror();
        throw failure("Cannot load the plugin " + path + ": " + (why != nullptr ? why : "") + ".");
    }
    std::string missing;
    auto resolve = [&](auto& slot, const char* name) {
        void* symbol = dlsym(fHandle, name);
        if (symbol == nullptr) {
            missing += missing.empty() ? "" : ", ";
            missing += name;
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    contract::forEachEntryPoint(fApi, resolve);
    // A constructor that throws never reaches the destructor, so the handle is closed here. The
    // names were gathered first so that one error lists them all.
    if (!missing.empty()) {
        dlclose(fHandle);
        fHandle = nullptr;
        throw failure("The plugin " + path + " lacks the entry point" +
                      (missing.find(',') != std::string::npos ? "s " : " ") + missing + ".");
    }
}

PluginLibrary::~PluginLibrary() {
    if (fHandle != nullptr) dlclose(fHandle);
}

}  // namespace zorv::importer
