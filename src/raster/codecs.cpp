// Image file decoding and PNG encoding through Qt's image readers. Works without an
// application object: the CLI and the tests decode before (or without) any QGuiApplication.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMessageLogContext>
#include <QString>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/error.h"
#include "raster/image.h"

namespace vellora {

namespace {

// Qt's readers report oddities of a file (a broken colour profile, a cut-off stream) as warnings
// on stderr. Whatever matters reaches the user as our own German error, so while a reader runs
// those lines are dropped; anything graver still goes to the handler that was installed before.
class QuietReaders {
public:
    QuietReaders() { previous_ = qInstallMessageHandler(&QuietReaders::handle); }
    ~QuietReaders() { qInstallMessageHandler(previous_); }
    QuietReaders(const QuietReaders&) = delete;
    QuietReaders& operator=(const QuietReaders&) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type != QtCriticalMsg && type != QtFatalMsg) return;
        if (previous_) previous_(type, context, text);
        else std::fprintf(stderr, "%s\n", qPrintable(text));
    }
    static inline QtMessageHandler previous_ = nullptr;
};

std::string german_reason(const QImageReader& reader) {
    std::string reason;
    switch (reader.error()) {
        case QImageReader::UnsupportedFormatError: reason = "unbekanntes oder nicht unterstütztes Bildformat"; break;
        case QImageReader::InvalidDataError: reason = "die Bilddaten sind fehlerhaft"; break;
        case QImageReader::DeviceError: reason = "die Daten konnten nicht gelesen werden"; break;
        case QImageReader::FileNotFoundError: reason = "die Datei konnte nicht geöffnet werden"; break;
        default: reason = "unbekannter Fehler"; break;
    }
    const QString detail = reader.errorString();
    if (!detail.isEmpty()) reason += " (" + detail.toStdString() + ")";
    return reason;
}

[[noreturn]] void fail(const QImageReader& reader) {
    throw Error("Bild konnte nicht gelesen werden: " + german_reason(reader) + ".");
}

bool palette_is_grey(const QImage& q) {
    const QList<QRgb> table = q.colorTable();
    if (table.isEmpty()) return false;
    for (QRgb c : table)
        if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)) return false;
    return true;
}

// `palette_file`: the reader expands a palette file (GIF) into 32-bit pixels, so a grey palette
// shows only in the pixels themselves.
Image from_qimage(const QImage& q, bool palette_file) {
    check_image_size(q.width(), q.height());
    PixelFormat format;
    QImage::Format qf;
    if (q.hasAlphaChannel()) {
        // Straight alpha: Qt un-premultiplies where a reader delivered premultiplied pixels.
        format = PixelFormat::RGBA;
        qf = QImage::Format_RGBA8888;
    } else if (q.format() == QImage::Format_Grayscale8 || q.format() == QImage::Format_Grayscale16 ||
               ((q.format() == QImage::Format_Indexed8 || q.format() == QImage::Format_Mono ||
                 q.format() == QImage::Format_MonoLSB) && palette_is_grey(q)) ||
               (palette_file && q.allGray())) {
        format = PixelFormat::L;
        qf = QImage::Format_Grayscale8;
    } else {
        format = PixelFormat::RGB;
        qf = QImage::Format_RGB888;
    }
    const QImage c = q.format() == qf ? q : q.convertToFormat(qf);
    if (c.isNull()) throw Error("Bild konnte nicht gelesen werden: zu wenig Speicher für die Umwandlung.");
    Image out(c.width(), c.height(), format);
    for (int y = 0; y < c.height(); ++y) std::memcpy(out.pixel(0, y), c.constScanLine(y), out.stride());
    return out;
}

// Qt's SVG plugin would rasterize drawings too, but their cost grows with what they draw rather
// than with their pixel size: a few kilobytes of SVG can keep the reader busy for minutes.
// Pictures are raster files.
void refuse_drawings(QImageReader& reader) {
    const QByteArray format = reader.format();
    if (format == "svg" || format == "svgz")
        throw Error("Bild konnte nicht gelesen werden: unbekanntes oder nicht unterstütztes Bildformat (SVG).");
}

Image read_with(QImageReader& reader) {
    const QuietReaders quiet;
    refuse_drawings(reader);
    // The header's size comes first, so that a file that claims an absurd size fails before
    // anything is allocated for it.
    const QSize size = reader.size();
    if (size.isValid()) check_image_size(size.width(), size.height());
    const bool palette_file = reader.format() == "gif";
    QImage q;
    if (!reader.read(&q)) fail(reader);
    return from_qimage(q, palette_file);
}

void prepare(QImageReader& reader) {
    // Pixels as stored: no turning by an orientation tag, so that size and pixels agree with
    // image_file_size.
    reader.setAutoTransform(false);
    // Our own limit (check_image_size) is the one that counts; Qt's default would refuse
    // some pictures below it.
    reader.setAllocationLimit(static_cast<int>(MAX_IMAGE_PIXELS * 8 / (1024 * 1024) + 64));
}

QString qpath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

void require_file(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), ec))
        throw Error("Bilddatei nicht gefunden: " + path);
}

}  // namespace

Image decode_image(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) throw Error("Bilddaten sind leer.");
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    prepare(reader);
    return read_with(reader);
}

Image decode_image_file(const std::string& path) {
    require_file(path);
    QImageReader reader(qpath(path));
    prepare(reader);
    return read_with(reader);
}

std::vector<std::uint8_t> read_image_file_bytes(const std::string& path) {
    require_file(path);
    QFile file(qpath(path));
    if (!file.open(QIODevice::ReadOnly))
        throw Error("Bilddatei konnte nicht geöffnet werden: " + path);
    // Far above any picture within the size limits; guards against reading a huge file whole.
    constexpr qint64 MAX_FILE_BYTES = 1LL << 30;
    if (file.size() > MAX_FILE_BYTES) throw Error("Bilddatei ist zu groß: " + path);
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error("Bilddatei konnte nicht gelesen werden: " + path);
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

std::pair<int, int> image_file_size(const std::string& path) {
    require_file(path);
    QImageReader reader(qpath(path));
    prepare(reader);
    QSize size;
    {
        const QuietReaders quiet;
        refuse_drawings(reader);
        size = reader.size();
    }
    if (size.isValid()) {
        check_image_size(size.width(), size.height());
        return {size.width(), size.height()};
    }
    // Some readers do not report a size without decoding.
    const Image img = read_with(reader);
    return {img.width(), img.height()};
}

std::vector<std::uint8_t> encode_png(const Image& img) {
    if (img.empty()) throw Error("Ein leeres Bild kann nicht als PNG gespeichert werden.");
    QImage::Format qf = QImage::Format_RGBA8888;
    if (img.format() == PixelFormat::L) qf = QImage::Format_Grayscale8;
    if (img.format() == PixelFormat::RGB) qf = QImage::Format_RGB888;
    QImage q(img.width(), img.height(), qf);
    if (q.isNull()) throw Error("PNG konnte nicht erzeugt werden: zu wenig Speicher.");
    for (int y = 0; y < img.height(); ++y) std::memcpy(q.scanLine(y), img.pixel(0, y), img.stride());

    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(q))
        throw Error("PNG konnte nicht erzeugt werden: " + writer.errorString().toStdString());
    return {reinterpret_cast<const std::uint8_t*>(data.constData()),
            reinterpret_cast<const std::uint8_t*>(data.constData()) + data.size()};
}

}  // namespace vellora
