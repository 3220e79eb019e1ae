#include "ui/clipboard_mime.h"

#include <QBuffer>
#include <QImage>
#include <QUrl>

namespace vellora {

namespace {

// The types programs put pictures on the clipboard under; PNG first, it loses nothing.
constexpr const char* PICTURE_TYPES[] = {"image/png", "image/jpeg", "image/jpg",  "image/bmp",
                                         "image/gif", "image/webp", "image/x-bmp"};

const QString GNOME_FILES_TYPE = QStringLiteral("x-special/gnome-copied-files");

QString objects_type() { return QString::fromLatin1(OBJECTS_MIME_TYPE.data(), OBJECTS_MIME_TYPE.size()); }

Bytes bytes_of(const QByteArray& data) { return Bytes(data.begin(), data.end()); }

}  // namespace

std::unique_ptr<QMimeData> mime_from_copied(const CopiedObjects& copied) {
    auto mime = std::make_unique<QMimeData>();
    mime->setData(objects_type(), QByteArray(copied.objects.data(), static_cast<qsizetype>(copied.objects.size())));
    mime->setText(QString::fromStdString(copied.plain_text));
    return mime;
}

ClipboardOffer offer_from_mime(const QMimeData& mime) {
    ClipboardOffer offer;
    if (mime.hasFormat(objects_type())) {
        const QByteArray data = mime.data(objects_type());
        offer.objects = std::string(data.constData(), static_cast<std::size_t>(data.size()));
    }
    for (const char* type : PICTURE_TYPES) {
        if (!mime.hasFormat(type)) continue;
        const QByteArray data = mime.data(type);
        if (data.isEmpty()) continue;
        offer.picture = bytes_of(data);
        break;
    }
    if (!offer.picture && mime.hasImage()) {
        // A picture only the toolkit holds (another window of a Qt program): as PNG, lossless.
        const QImage image = qvariant_cast<QImage>(mime.imageData());
        if (!image.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (image.save(&buffer, "PNG")) offer.picture = bytes_of(png);
        }
    }
    for (const QUrl& url : mime.urls())
        if (url.isLocalFile()) offer.files.push_back(url.toLocalFile().toStdString());
    if (offer.files.empty() && mime.hasFormat(GNOME_FILES_TYPE)) {
        // GNOME's file manager copies files as "copy" (or "cut") and then one URL a line.
        const QList<QByteArray> lines = mime.data(GNOME_FILES_TYPE).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QUrl url(QString::fromUtf8(lines[i].trimmed()));
            if (url.isLocalFile()) offer.files.push_back(url.toLocalFile().toStdString());
        }
    }
    if (mime.hasText()) offer.text = mime.text().toStdString();
    return offer;
}

}  // namespace vellora
