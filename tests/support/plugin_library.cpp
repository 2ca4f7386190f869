/*
 * Opens a shared library, looks up its entry points by name into a typed table, and keeps the
 * outcome per path for the rest of the process. A failure is kept as well, so a second load of the
 * same path gives the same error without another try.
 */
#include "plugin_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace zorv::test {
namespace {

// F is deduced from the table's slot, which gives the untyped symbol its function type. Missing
// names pile up, so that one message lists them all.
template <typename F>
void findEntry(void* library, const char* name, F* function, std::string* missing) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) *missing += std::string(" ") + name;
    *function = reinterpret_cast<F>(symbol);
}

struct Loaded {
    EntryPoints api;
    std::string error;
    bool ok = false;
};

Loaded loadOnce(const std::string& path) {
    Loaded loaded;
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols from satisfying those of libraries loaded later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        loaded.error = "cannot load " + path + ": " + dlerror();
        return loaded;
    }
    EntryPoints& api = loaded.api;
    std::string missing;
    contract::forEachEntryPoint(
        api, [&](auto& slot, const char* name) { findEntry(library, name, &slot, &missing); });
    if (!missing.empty()) {
        loaded.error = path + " lacks:" + missing;
        return loaded;
    }
    loaded.ok = true;
    return loaded;
}

}  // namespace

std::string builtPluginPath() {
    return ZORV_BUILD_DIR "/lib/libzorv_msac-sr1.so";
}

const EntryPoints* PluginLibrary::load(const std::string& path, std::string* error) {
    static std::mutex lock;
    static std::map<std::string, Loaded> libraries;
    std::lock_guard<std::mutex> guard(lock);
    auto at = libraries.find(path);
    // Map nodes do not move, so a table handed out earlier stays valid when other paths are added.
    if (at == libraries.end()) at = libraries.emplace(path, loadOnce(path)).first;
    if (!at->second.ok) {
        if (error != nullptr) *error = at->second.error;
        return nullptr;
    }
    return &at->second.api;
}

}  // namespace zorv::test
