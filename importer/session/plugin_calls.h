// What a face asks of the plugin that needs no reader: what the plugin says about itself, and
// its own window for the port and speed.
#pragma once

#include <string>
#include <vector>

#include "importer/events.h"
#include "importer/import.h"

namespace zorv::importer {

// What the plugin of these options says about itself.
struct PluginFacts {
    std::string path;  // the plugin file loaded
    int apiRevision = 0;
    std::string version;      // "1.0.0"
    std::string legalNotice;  // its short text
    std::string about;        // its long text
    std::vector<std::string> supportedCameras;
};
// Loads the plugin, asks, unloads it. Throws CommandError when it cannot be loaded.
PluginFacts pluginFacts(const SessionOptions& options, ImportEvents& events);

// Shows the plugin's "Communication Properties" window in the middle of the screen and returns
// when it was closed (the settings file may differ then). Throws CommandError when the plugin
// cannot be loaded, there is no display to show it on, or the plugin made none.
void runSettingsWindow(const SessionOptions& options, ImportEvents& events);

// For a face that draws with cairo itself (a GTK window): the font caches of the kits' drawing
// (the plugin's window, the contact sheet) are left alone at exit, as cairo aborts when its
// static data is reset while another user's fonts are alive. Call it before anything is drawn.
void keepFontsAtExit();

}  // namespace zorv::importer
