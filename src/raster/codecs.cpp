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
#include <QThread>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/error.h"
#include "raster/image.h"
#include "raster/picture_file.h"

namespace vellora {

namespace {

// Qt takes the first thread that touches it for the application's main thread, and moves the
// image plugins it loads to that thread. Without an application object (the CLI, the tests) that
// could be a worker of a series export; once the worker ended, the plugins pointed at its freed
// thread data and the process crashed in its exit handlers. Touching Qt while the program starts
// makes the process's own main thread that thread.
[[maybe_unused]] const QThread* const qt_main_thread = QThread::currentThread();

// Qt's readers report oddities of a file (a broken colour profile, a cut-off stream) as warnings
// on stderr. Whatever matters reaches the user as our own German error, so while a reader runs
// those lines are dropped; anything graver still goes to the handler that was installed before.
// libpng prints its errors ("libpng error: Read Error") straight to the process's stderr, past
// any handler, so for the same time stderr itself points to /dev/null. Readers on several
// threads share one quiet period: the first to start begins it, the last to finish ends it.
//
// libjpeg reports a cut-off or damaged stream only as a warning, fills the missing rows itself
// and succeeds; a header that claims 16000 x 4000 over a 64 x 64 body then "decodes" to half a
// gigabyte of white. Its warning is the only sign, so it is kept (for the thread whose reader
// gave it): premature_end().
class QuietReaders {
public:
    QuietReaders() {
        premature_end_ = false;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (users_++ > 0) return;
        previous_ = qInstallMessageHandler(&QuietReaders::handle);
        saved_stderr_ = detail::silence_stderr();
    }
    ~QuietReaders() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (--users_ > 0) return;
        detail::restore_stderr(saved_stderr_);
        saved_stderr_ = -1;
        qInstallMessageHandler(previous_);
    }
    QuietReaders(const QuietReaders&) = delete;
    QuietReaders& operator=(const QuietReaders&) = delete;

    // The JPEG decoder ran out of data before the picture was complete.
    bool premature_end() const { return premature_end_; }

    // To the real stderr, whether a quiet period is on or not.
    static void write_through(std::string_view text) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::fflush(stderr);
        detail::write_to_fd(users_ > 0 && saved_stderr_ >= 0 ? saved_stderr_ : 2, text);
    }

private:
    // Qt calls the handler on the thread that logs, that is the reader's own.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // libjpeg's texts for a stream that ends early: "Premature end of JPEG file" and
        // "Corrupt JPEG data: premature end of data segment".
        if (context.category && std::strcmp(context.category, "qt.gui.imageio.jpeg") == 0 &&
            text.contains(QLatin1String("premature end"), Qt::CaseInsensitive))
            premature_end_ = true;
        if (type != QtCriticalMsg && type != QtFatalMsg) return;
        if (previous_) previous_(type, context, text);
    }
    static inline std::mutex mutex_;
    static inline int users_ = 0;
    static inline QtMessageHandler previous_ = nullptr;
    static inline int saved_stderr_ = -1;
    static inline thread_local bool premature_end_ = false;
};

// The heading of every decoder error; a caller with a heading of its own takes Error::reason().
constexpr std::string_view UNREADABLE = "Bild konnte nicht gelesen werden: ";

// Qt's readers and writers word their errors in English unless the program has installed Qt's
// German translation, which needs an application object; the command line has none. The
// texts are few and fixed, so they are given here in the words of that translation: every
// program shows the same German text, and one with the translation installed passes it on.
std::string german_detail(const QString& qt_text) {
    static const std::pair<const char*, const char*> kTexts[] = {
        {"Unable to read image data", "Die Bilddaten konnten nicht gelesen werden"},
        {"Unsupported image format", "Dieser Typ von Bilddaten wird nicht unterstützt"},
        {"File not found", "Datei nicht gefunden"},
        {"Invalid device", "Ungültiges Gerät"},
        {"Unknown error", "Unbekannter Fehler"},
        {"Image is empty", "Das Bild ist leer"},
        {"Device is not set", "Kein Ausgabegerät"},
        {"Device not writable", "Kann nicht auf Ausgabegerät schreiben"},
    };
    for (const auto& [english, german] : kTexts)
        if (qt_text == QLatin1String(english)) return german;
    return qt_text.toStdString();
}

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
    if (!detail.isEmpty()) reason += " (" + german_detail(detail) + ")";
    return reason;
}

[[noreturn]] void fail(const QImageReader& reader) { throw Error(UNREADABLE, german_reason(reader) + "."); }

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
                 q.format() == QImage::Format_MonoLSB) &&
                palette_is_grey(q)) ||
               (palette_file && q.allGray())) {
        format = PixelFormat::L;
        qf = QImage::Format_Grayscale8;
    } else {
        format = PixelFormat::RGB;
        qf = QImage::Format_RGB888;
    }
    const QImage c = q.format() == qf ? q : q.convertToFormat(qf);
    if (c.isNull()) throw Error(UNREADABLE, "zu wenig Speicher für die Umwandlung.");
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
        throw Error(UNREADABLE, "unbekanntes oder nicht unterstütztes Bildformat (SVG).");
}

[[noreturn]] void fail_incomplete() { throw Error(UNREADABLE, "die Bilddaten sind unvollständig oder beschädigt."); }

std::uint32_t le32(const QByteArray& b, int at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Qt's BMP reader leaves the rows missing from a cut-off file white and succeeds. For the
// uncompressed kinds the header says exactly how many bytes the pixels take.
void refuse_cut_bmp(QImageReader& reader) {
    QIODevice* device = reader.device();
    if (!device || device->isSequential() || reader.format() != "bmp") return;
    // The reader may have read past the head already (for its size); look from the start.
    const qint64 pos = device->pos();
    if (!device->seek(0)) return;
    const QByteArray head = device->read(34);
    device->seek(pos);
    if (head.size() < 34 || head[0] != 'B' || head[1] != 'M') return;
    const std::uint32_t header_size = le32(head, 14);
    if (header_size < 40) return;  // the old OS/2 header; rare, left to the reader
    const std::uint64_t offset = le32(head, 10);
    const auto width = static_cast<std::int32_t>(le32(head, 18));
    const auto height = static_cast<std::int32_t>(le32(head, 22));
    const unsigned bits = static_cast<unsigned char>(head[28]) | static_cast<unsigned char>(head[29]) << 8;
    const std::uint32_t compression = le32(head, 30);
    if (compression != 0 && compression != 3) return;  // run-length coded rows have no fixed size
    if (width <= 0 || bits == 0 || bits > 32) return;
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    const std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
    if (static_cast<std::uint64_t>(device->size()) < offset + stride * rows) fail_incomplete();
}

// Qt's GIF reader shows a file cut inside its picture data as far as it got and succeeds. The
// block structure says where a picture's data ends: each sub-block has its length, a zero length
// ends the data. A file that ends before that is cut; a missing trailer after complete data is
// tolerated, as other programs do.
void refuse_cut_gif(QImageReader& reader) {
    QIODevice* device = reader.device();
    if (!device || device->isSequential() || reader.format() != "gif") return;
    const qint64 pos = device->pos();
    if (!device->seek(0)) return;
    const QByteArray b = device->readAll();
    device->seek(pos);
    const qint64 n = b.size();
    auto at = [&](qint64 i) { return static_cast<unsigned char>(b[i]); };
    if (n < 13) return;  // the reader says what is wrong with a file that short
    qint64 i = 13;
    if (at(10) & 0x80) i += 3LL << ((at(10) & 7) + 1);  // global colour table
    // Sub-blocks up to their zero terminator; false when the file ends first.
    auto skip_sub_blocks = [&] {
        while (i < n) {
            const int len = at(i++);
            if (len == 0) return true;
            i += len;
        }
        return false;
    };
    while (i < n) {
        const unsigned char kind = at(i++);
        if (kind == 0x3B) return;  // trailer
        if (kind == 0x21) {        // extension: label, then sub-blocks
            if (++i > n || !skip_sub_blocks()) fail_incomplete();
        } else if (kind == 0x2C) {  // picture: descriptor, local colour table, code size, data
            if (i + 9 > n) fail_incomplete();
            const unsigned char flags = at(i + 8);
            i += 9;
            if (flags & 0x80) i += 3LL << ((flags & 7) + 1);
            if (++i > n || !skip_sub_blocks()) fail_incomplete();
        } else {
            return;  // not a block this check knows; the reader decides
        }
    }
}

// `reuse`: a buffer for a JPEG picture, taken as it is when its size fits. The JPEG reader writes
// every pixel of a picture it reads, so nothing of an earlier one is left; other readers may leave
// what a file does not cover (a GIF frame smaller than its screen) and get a fresh one.
QImage read_qimage(QImageReader& reader, bool& palette_file, QImage* reuse = nullptr) {
    const QuietReaders quiet;
    refuse_drawings(reader);
    // The header's size comes first, so that a file that claims an absurd size fails before
    // anything is allocated for it.
    const QSize size = reader.size();
    if (size.isValid()) check_image_size(size.width(), size.height());
    refuse_cut_bmp(reader);
    refuse_cut_gif(reader);
    palette_file = reader.format() == "gif";
    QImage fresh;
    QImage& q = reuse && reader.format() == "jpeg" ? *reuse : fresh;
    if (!reader.read(&q)) fail(reader);
    if (quiet.premature_end()) fail_incomplete();
    return q;
}

Image read_with(QImageReader& reader) {
    bool palette_file = false;
    const QImage q = read_qimage(reader, palette_file);
    return from_qimage(q, palette_file);
}

std::uint8_t grey_of(QRgb c) {
    return luma(static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                static_cast<std::uint8_t>(qBlue(c)));
}

// In groups of a fixed size, which the compiler turns into vector code without a loop of its
// own for the rest: a photo's twelve million pixels took as long as its decoding otherwise.
void grey_row(const QRgb* __restrict in, std::uint8_t* __restrict out, int w) {
    constexpr int GROUP = 16;
    int x = 0;
    for (; x + GROUP <= w; x += GROUP)
        for (int k = 0; k < GROUP; ++k) out[x + k] = grey_of(in[x + k]);
    for (; x < w; ++x) out[x] = grey_of(in[x]);
}

// The grey that to_grey(from_qimage(q)) gives. Pixels without alpha in 32 bits (what the JPEG
// reader gives) come out as RGB there, so their grey is taken from them directly.
Image grey_from_qimage(const QImage& q, bool palette_file) {
    if (q.format() != QImage::Format_RGB32 || palette_file) return to_grey(from_qimage(q, palette_file));
    check_image_size(q.width(), q.height());
    const int w = q.width(), h = q.height();
    Image out(w, h, PixelFormat::L);
    for (int y = 0; y < h; ++y) grey_row(reinterpret_cast<const QRgb*>(q.constScanLine(y)), out.pixel(0, y), w);
    return out;
}

void prepare(QImageReader& reader) {
    // Pixels as stored: no turning by an orientation tag, so that size and pixels agree with
    // image_file_size.
    reader.setAutoTransform(false);
    // Our own limit (check_image_size) is the one that counts; Qt's default would refuse
    // some pictures below it.
    reader.setAllocationLimit(static_cast<int>(MAX_IMAGE_PIXELS * 8 / (1024 * 1024) + 64));
}

// Far above any picture within the size limits; guards against reading a huge file whole.
constexpr qint64 MAX_FILE_BYTES = 1LL << 30;

std::unique_ptr<QFile> open_picture(const std::string& path) { return detail::open_picture_file(path, MAX_FILE_BYTES); }

// A reader over bytes in memory, handed to `read`.
template <typename Read>
Image read_from_bytes(std::span<const std::uint8_t> bytes, Read read) {
    if (bytes.empty()) throw Error("Bilddaten sind leer.");
    QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    prepare(reader);
    return read(reader);
}

}  // namespace

Image decode_image(std::span<const std::uint8_t> bytes) { return read_from_bytes(bytes, read_with); }

struct GreyDecoder::Buffer {
    QImage image;
};

GreyDecoder::GreyDecoder() : buffer_(std::make_unique<Buffer>()) {}
GreyDecoder::~GreyDecoder() = default;

Image GreyDecoder::decode(std::span<const std::uint8_t> bytes) {
    return read_from_bytes(bytes, [this](QImageReader& reader) {
        bool palette_file = false;
        const QImage q = read_qimage(reader, palette_file, &buffer_->image);
        return grey_from_qimage(q, palette_file);
    });
}

Image decode_grey(std::span<const std::uint8_t> bytes) { return GreyDecoder().decode(bytes); }

Image decode_image_file(const std::string& path) {
    const auto file = open_picture(path);
    QImageReader reader(file.get());
    prepare(reader);
    return read_with(reader);
}

std::vector<std::uint8_t> read_image_file_bytes(const std::string& path) {
    const auto file = open_picture(path);
    const QByteArray data = file->readAll();
    if (file->error() != QFileDevice::NoError || data.size() > MAX_FILE_BYTES)
        throw Error("Bilddatei konnte nicht gelesen werden: " + path);
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

std::pair<int, int> image_file_size(const std::string& path) {
    const auto file = open_picture(path);
    QImageReader reader(file.get());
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

void write_to_stderr(std::string_view text) { QuietReaders::write_through(text); }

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
    if (!writer.write(q)) throw Error("PNG konnte nicht erzeugt werden: " + german_detail(writer.errorString()));
    return {reinterpret_cast<const std::uint8_t*>(data.constData()),
            reinterpret_cast<const std::uint8_t*>(data.constData()) + data.size()};
}

}  // namespace vellora
