// Build tool: rasterizes the application icon into the PNG sizes of the icon theme.
// Usage: render_icon ICON.svg OUTPUT_DIR SIZE...   writes OUTPUT_DIR/SIZExSIZE/vellora.png
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

// Loads one SVG and draws it once per size argument into a transparent square image, saved as a
// PNG. Sizes are checked inside the loop, so a bad later size ends the run after earlier PNGs are
// written.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "Aufruf: render_icon ICON.svg AUSGABEORDNER GRÖSSE...\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "SVG nicht lesbar: %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    for (int i = 3; i < argc; ++i) {
        // atoi gives 0 for text without leading digits, which the range check then rejects.
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 1024) {
            std::fprintf(stderr, "Ungültige Größe: %s\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is saved.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            svg.render(&painter);
        }
        // Both places take the one argument: 48 gives "48x48".
        const QString folder = QString("%1x%1").arg(size);
        if (!out.mkpath(folder) || !image.save(out.filePath(folder + "/vellora.png"), "PNG")) {
            std::fprintf(stderr, "PNG nicht geschrieben: %s\n", qPrintable(out.filePath(folder)));
            return 1;
        }
    }
    return 0;
}
