// The parser's own words in a help text (the headings, the help and version flags) in the
// user's language, for zorv and zorv-import alike.
#pragma once

#include <CLI/CLI.hpp>

#include "importer/translation.h"

namespace zorv::cli {

// Call once every option and command is added.
inline void translateHelp(CLI::App& app) {
    using importer::tr;
    const auto formatter = app.get_formatter();
    formatter->label("Usage", tr("Usage"));
    formatter->label("OPTIONS", tr("OPTIONS"));
    formatter->label("SUBCOMMAND", tr("SUBCOMMAND"));
    formatter->label("SUBCOMMANDS", tr("SUBCOMMANDS"));
    formatter->label("Positionals", tr("Positionals"));
    formatter->label("REQUIRED", tr("REQUIRED"));
    for (CLI::Option* option : app.get_options()) {
        if (option->get_group() == "Options") option->group(tr("Options"));
        if (option == app.get_help_ptr())
            option->description(tr("Print this help message and exit"));
        if (option->get_name() == "--version")
            option->description(tr("Display program version information and exit"));
    }
    for (CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_group() == "Subcommands") sub->group(tr("Subcommands"));
        translateHelp(*sub);
    }
}

}  // namespace zorv::cli
