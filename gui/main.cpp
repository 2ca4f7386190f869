// zorv-import: the import window. It takes the same --port, --speed and --plugin as zorv.
#include <gtk/gtk.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>

#include "importer/signals.h"
#include "importer/errors.h"
#include "cli/translated_help.h"
#include "import_window.h"
#include "importer/translation.h"
#include "importer/session/plugin_calls.h"
#include "importer/session/settings.h"

namespace {

using zorv::importer::CommandError;
using zorv::importer::tr;

struct Arguments {
    std::optional<std::string> port;
    std::optional<std::string> speed;
    std::string pluginPath;
    bool verbose = false;
};

// The settings for this run only, put in place while this is the only thread; none without
// --port or --speed.
std::unique_ptr<zorv::importer::RunSettings> oneRunSettings(const Arguments& arguments) {
    const zorv::importer::OneRunChoice choice =
        zorv::importer::parseOneRunChoice(arguments.port, arguments.speed);
    if (!choice.any()) return nullptr;
    return std::make_unique<zorv::importer::RunSettings>(choice);
}

struct Application {
    zorv::gui::DestinationStore destination;
    zorv::gui::BackendOptions options;
    std::unique_ptr<zorv::gui::ImportWindow> window;
    guint stateWatch = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // GTK would take every part of the locale from the environment, numbers too; the plugin
    // writes its settings file in this process, and our files and lines keep "C" numbers.
    gtk_disable_setlocale();
    zorv::importer::useTranslations();
    CLI::App cli{tr("zorv-import shows the pictures on a Memory Stick in an MSAC-SR1 serial reader "
                    "and imports the ones you choose."),
                 "zorv-import"};
    Arguments arguments;
    cli.add_option("--port", arguments.port,
                   tr("the port for this run only (zorv ports lists them)"))
        ->type_name("NAME");
    cli.add_option("--speed", arguments.speed, tr("the speed for this run only"))->type_name("BPS");
    cli.add_option("--plugin", arguments.pluginPath, tr("the plugin to load"))->type_name("PATH");
    cli.add_flag("-v,--verbose", arguments.verbose, tr("every diagnostic of the plugin on stderr"));
    zorv::cli::translateHelp(cli);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return cli.exit(error);
    }

    zorv::importer::installSignalHandlers(nullptr);
    Application application{zorv::gui::DestinationStore::forUser(), {}, nullptr, 0};
    std::unique_ptr<zorv::importer::RunSettings> oneOff;
    try {
        oneOff = oneRunSettings(arguments);
    } catch (const CommandError& error) {
        std::fprintf(stderr, "zorv-import: %s\n", error.what());
        return error.status();
    }
    application.options.pluginPath = arguments.pluginPath;
    application.options.verbose = arguments.verbose;
    application.options.oneOff = oneOff != nullptr;

    // GTK draws with cairo too and holds its fonts until the process ends.
    zorv::importer::keepFontsAtExit();
    g_set_prgname("zorv-import");
    GtkApplication* app = gtk_application_new("org.zorv.Import", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(+[](GtkApplication* app, gpointer data) {
                         auto* application = static_cast<Application*>(data);
                         // Again (a click on its notification): the window comes to the front.
                         if (application->window) return application->window->present();
                         application->window = std::make_unique<zorv::gui::ImportWindow>(
                             app, application->destination, application->options);
                         if (const char* state = g_getenv("ZORV_IMPORT_STATE"))
                             application->stateWatch =
                                 zorv::gui::watchWindowState(*application->window, state);
                         application->window->present();
                     }),
                     &application);
    char* programOnly[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(app), 1, programOnly);

    if (application.stateWatch != 0) g_source_remove(application.stateWatch);
    if (application.window && !application.window->finish(std::chrono::seconds(5))) {
        // The reader does not answer while the session closes; its port closes as we exit.
        std::fprintf(stderr, "zorv-import: %s\n",
                     tr("the reader does not answer while the session closes; leaving without "
                        "waiting for it."));
        std::fflush(stderr);
        if (oneOff) oneOff->removeOneOffFiles();
        _exit(1);
    }
    if (application.window) application.window->drain();
    application.window.reset();
    g_object_unref(app);
    oneOff.reset();
    return status;
}
