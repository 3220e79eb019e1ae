// The editor: one window; an optional layout file on the command line is opened at start.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <cstring>

#include "common/environment.h"
#include "render/render.h"
#include "ui/app.h"
#include "ui/buttons.h"

namespace {

const char* const HELP =
    "Aufruf: vellora [LAYOUT]\n"
    "\n"
    "Öffnet den Editor für E-Paper-Etiketten; eine angegebene Layout-Datei (.vellora) wird beim\n"
    "Start geladen.\n"
    "\n"
    "  --help       diese Hilfe\n"
    "  --version    die Version\n"
    "\n"
    "Ohne Fenster: vellora-cli --help\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so they work without a display.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("vellora " VELLORA_VERSION);
        return 0;
    }
    // The camera library's default for depth cameras, before anything touches a camera.
    vellora::set_environment_default("OPENCV_VIDEOIO_PRIORITY_OBSENSOR", "0");

    QApplication app(argc, argv);
    // Qt's own texts (file dialogs, standard buttons) in German like the rest of the window, where
    // the translations are installed.
    QTranslator qt_texts;
    if (qt_texts.load("qtbase_de", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qt_texts);
    // The optional components are looked up once, here.
    vellora::Components& present = vellora::components();
    present.svg = vellora::svg_rasterizer_present();

    vellora::AppOptions options;
    options.icon_dir = vellora::default_icon_dir();
    options.svg = present.svg;
    vellora::App window(options);
    window.show();

    const QStringList args = QApplication::arguments();
    if (args.size() > 1) window.files().open_layout_at_start(args.at(1).toStdString());
    return app.exec();
}
