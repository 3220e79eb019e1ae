// The editor: one window; an optional layout file on the command line is opened at start.
#include <QApplication>

#include <cstdlib>

#include "render/render.h"
#include "ui/app.h"
#include "ui/buttons.h"

int main(int argc, char** argv) {
    // The camera library's default for depth cameras, before anything touches a camera.
    setenv("OPENCV_VIDEOIO_PRIORITY_OBSENSOR", "0", 0);

    QApplication app(argc, argv);
    // The optional components are looked up once, here.
    vellora::Components& present = vellora::components();
    present.svg = vellora::svg_rasterizer_present();

    vellora::AppOptions options;
    options.icon_dir = vellora::default_icon_dir();
    options.svg = present.svg;
    vellora::App window(options);
    window.show();

    const QStringList args = QApplication::arguments();
    if (args.size() > 1) window.core().load_layout_from(args.at(1).toStdString());
    return app.exec();
}
