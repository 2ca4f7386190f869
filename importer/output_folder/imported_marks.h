// Which pictures the import record of a folder knows, for a window's marks. The record is
// read again only when its file changed, so asking for every thumbnail stays quick.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "record/record_entry.h"

namespace zorv::importer {

class ImportedMarks {
public:
    ImportedMarks();
    ~ImportedMarks();
    ImportedMarks(const ImportedMarks&) = delete;
    ImportedMarks& operator=(const ImportedMarks&) = delete;

    enum class Mark {
        None,
        There,         // imported, and its file is still there
        DeletedSince,  // imported before, its file deleted since: an import skips it unless
                       // asked to fetch it again
    };

    // There when the record of `folder` has an entry of `readerName` whose file is still
    // there; when the entry and the picture both have a thumbnail fingerprint, they must match
    // too. Else DeletedSince when an import would skip it as deleted since (the same decision
    // as the import's). A record that cannot be read knows nothing (the import itself tells
    // what is wrong with it).
    Mark mark(const std::string& folder, const std::string& readerName,
              const std::optional<record::Fingerprint>& thumbnail);
    bool imported(const std::string& folder, const std::string& readerName,
                  const std::optional<record::Fingerprint>& thumbnail) {
        return mark(folder, readerName, thumbnail) == Mark::There;
    }

private:
    struct Loaded;  // the record as read, and its file as it was then

    std::mutex fLock;
    std::unique_ptr<Loaded> fLoaded;
};

}  // namespace zorv::importer
