// Decoding and encoding through the real Qt image readers, without an application object (as in
// vellora-cli): every test here runs before any QGuiApplication could exist.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/error.h"
#include "raster/image.h"
#include "support/qt_encode.h"
#include "support/test_support.h"

namespace vellora {
namespace {

using test::error_of;

using test::TempDir;

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using test::write_bytes;

// A picture with distinct colours in its four quadrants, so that a decoder that turns, mirrors
// or swaps channels shows it.
QImage quadrants(int w, int h, bool alpha) {
    QImage q(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            QColor c = !right && !bottom  ? QColor(220, 30, 30)
                       : right && !bottom ? QColor(30, 200, 40)
                       : !right           ? QColor(20, 40, 210)
                                          : QColor(240, 240, 20);
            if (alpha && right && bottom) c.setAlpha(0);
            q.setPixelColor(x, y, c);
        }
    return q;
}

Image numbered(int w, int h, PixelFormat f) {
    Image img(w, h, f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < img.channels(); ++c)
                img.pixel(x, y)[c] = static_cast<std::uint8_t>(37 * x + 101 * y + 59 * c);
    return img;
}

TEST(Codecs, PngRoundTripIsExactForEachFormat) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    for (PixelFormat f : {PixelFormat::L, PixelFormat::RGB, PixelFormat::RGBA}) {
        Image img = numbered(17, 9, f);                               // odd width: rows that are not 4-byte aligned
        if (f == PixelFormat::RGBA) img.set(3, 4, {200, 10, 10, 0});  // straight alpha keeps hidden colour
        const std::vector<std::uint8_t> png = encode_png(img);
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(png[1], 'P');
        const Image back = decode_image(png);
        EXPECT_EQ(back.format(), f);
        EXPECT_EQ(back, img);
    }
}

struct FormatCase {
    const char* name;
    const char* qt_format;
    bool alpha;
    int tolerance;  // lossy codecs
    PixelFormat want;
};

TEST(Codecs, DecodesEachFormatFromFileAndBytes) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);  // plugins (ICO, WebP) load without an app
    const FormatCase cases[] = {
        {"a.png", "png", false, 0, PixelFormat::RGB},    {"b.png", "png", true, 0, PixelFormat::RGBA},
        {"c.jpg", "jpeg", false, 12, PixelFormat::RGB},  {"d.bmp", "bmp", false, 0, PixelFormat::RGB},
        {"e.ico", "ico", true, 0, PixelFormat::RGBA},    {"f.webp", "webp", false, 12, PixelFormat::RGB},
        {"g.webp", "webp", true, 12, PixelFormat::RGBA},
    };
    TempDir dir;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage src = quadrants(24, 16, c.alpha);
        const auto path = dir / c.name;
        QImageWriter writer(QString::fromStdString(path.string()), c.qt_format);
        ASSERT_TRUE(writer.write(src)) << writer.errorString().toStdString();

        const Image from_file = decode_image_file(path.string());
        const Image from_bytes = decode_image(read_bytes(path));
        EXPECT_EQ(from_file, from_bytes);
        EXPECT_EQ(decode_grey(read_bytes(path)), to_grey(from_bytes)) << "the grey of a picture, decoded straight";
        EXPECT_EQ(image_file_size(path.string()), (std::pair{24, 16}));
        ASSERT_EQ(from_file.width(), 24);
        ASSERT_EQ(from_file.height(), 16);
        EXPECT_EQ(from_file.format(), c.want);
        for (auto [x, y] : {std::pair{2, 2}, {21, 2}, {2, 13}, {21, 13}}) {
            const QColor want = src.pixelColor(x, y);
            const Rgba got = from_file.get(x, y);
            EXPECT_EQ(got.a, want.alpha()) << x << "," << y;
            if (want.alpha() == 0) continue;
            EXPECT_NEAR(got.r, want.red(), c.tolerance) << x << "," << y;
            EXPECT_NEAR(got.g, want.green(), c.tolerance) << x << "," << y;
            EXPECT_NEAR(got.b, want.blue(), c.tolerance) << x << "," << y;
        }
    }
}

TEST(Codecs, GreyFilesDecodeAsGreyAndPaletteFilesByTheirPalette) {
    QImage g8(5, 3, QImage::Format_Grayscale8), g16(5, 3, QImage::Format_Grayscale16);
    QImage mono(5, 3, QImage::Format_Mono), colours(5, 3, QImage::Format_Indexed8);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    colours.setColorTable({qRgb(0, 0, 0), qRgb(200, 200, 200), qRgb(255, 255, 255), qRgb(200, 0, 0), qRgb(0, 0, 0)});
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            g8.setPixelColor(x, y, QColor(x * 50, x * 50, x * 50));
            g16.setPixelColor(x, y, QColor(x * 50, x * 50, x * 50));
            mono.setPixel(x, y, x >= 3 ? 1 : 0);
            colours.setPixel(x, y, static_cast<uint>(x));
        }
    struct Case {
        const char* name;
        QImage q;
        PixelFormat want;
        Rgba at_4_1, at_0_2;
    };
    const Case cases[] = {
        {"g8.png", g8, PixelFormat::L, {200, 200, 200, 255}, OPAQUE_BLACK},
        {"g16.png", g16, PixelFormat::L, {200, 200, 200, 255}, OPAQUE_BLACK},
        {"g8.jpg", g8, PixelFormat::L, {200, 200, 200, 255}, OPAQUE_BLACK},
        {"mono.png", mono, PixelFormat::L, OPAQUE_WHITE, OPAQUE_BLACK},
        {"mono.bmp", mono, PixelFormat::L, OPAQUE_WHITE, OPAQUE_BLACK},
        {"colours.png", colours, PixelFormat::RGB, OPAQUE_BLACK, OPAQUE_BLACK},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        ASSERT_TRUE(c.q.save(QString::fromStdString(path.string())));
        const Image img = decode_image_file(path.string());
        ASSERT_EQ(img.format(), c.want);
        EXPECT_EQ(decode_grey(read_bytes(path)), to_grey(img));
        for (auto [x, y, want] : {std::tuple{4, 1, c.at_4_1}, {0, 2, c.at_0_2}}) {
            EXPECT_NEAR(img.get(x, y).r, want.r, 3);
            EXPECT_NEAR(img.get(x, y).g, want.g, 3);
        }
    }
    EXPECT_EQ(decode_image_file((dir / "colours.png").string()).get(3, 0), (Rgba{200, 0, 0, 255}));
}

TEST(Codecs, ContentCountsNotTheFileName) {
    TempDir dir;
    const Image img = numbered(7, 5, PixelFormat::RGB);
    for (const char* name : {"bild.jpg", "bild.gif", "ohne_endung"}) {
        write_bytes(dir / name, encode_png(img));
        EXPECT_EQ(decode_image_file((dir / name).string()), img) << name;
        EXPECT_EQ(image_file_size((dir / name).string()), (std::pair{7, 5})) << name;
    }
}

TEST(Codecs, AnimatedGifGivesItsFirstFrame) {
    TempDir dir;
    const auto path = dir / "anim.gif";
    const std::string cmd =
        "convert -size 6x4 xc:'rgb(255,0,0)' -size 6x4 xc:'rgb(0,0,255)' -delay 10 " + test::shell_quote(path.string());
    ASSERT_EQ(test::run_command(cmd).exit_code, 0);
    for (const Image& img : {decode_image_file(path.string()), decode_image(read_bytes(path))}) {
        ASSERT_EQ(img.width(), 6);
        ASSERT_EQ(img.height(), 4);
        EXPECT_EQ(img.get(3, 2), (Rgba{255, 0, 0, 255}));
    }
    const auto grey = dir / "grey.gif";
    ASSERT_EQ(test::run_command("convert -size 4x4 gradient:black-white " + test::shell_quote(grey.string())).exit_code,
              0);
    EXPECT_EQ(decode_image_file(grey.string()).format(), PixelFormat::L);
}

TEST(Codecs, BadInputGivesGermanErrors) {
    TempDir dir;
    const std::string missing = (dir / "fehlt.png").string();
    EXPECT_EQ(error_of([&] { decode_image_file(missing); }), "Bilddatei nicht gefunden: " + missing);
    EXPECT_EQ(error_of([&] { image_file_size(missing); }), "Bilddatei nicht gefunden: " + missing);
    EXPECT_EQ(error_of([&] { decode_image_file(dir.path().string()); }),
              "Bilddatei ist ein Ordner: " + dir.path().string());
    EXPECT_EQ(error_of([] { decode_image({}); }), "Bilddaten sind leer.");
    EXPECT_EQ(error_of([] { decode_grey({}); }), "Bilddaten sind leer.");

    const std::string garbage = "das ist kein Bild, nur Text";
    const std::vector<std::uint8_t> junk(garbage.begin(), garbage.end());
    std::vector<std::uint8_t> truncated = encode_png(numbered(40, 40, PixelFormat::RGB));
    truncated.resize(truncated.size() / 2);
    write_bytes(dir / "kaputt.png", truncated);
    // libjpeg complains about a cut-off JPEG through Qt's warnings.
    ASSERT_TRUE(quadrants(64, 64, false).save(QString::fromStdString((dir / "ganz.jpg").string())));
    std::vector<std::uint8_t> cut_jpeg = read_bytes(dir / "ganz.jpg");
    cut_jpeg.resize(cut_jpeg.size() * 2 / 3);
    // The readers' own complaints stay off the console; the handler in place is restored.
    static int logged = 0;
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++logged; });
    for (const std::string& msg : {error_of([&] { decode_image(junk); }), error_of([&] { decode_image(truncated); }),
                                   error_of([&] { decode_image_file((dir / "kaputt.png").string()); }),
                                   error_of([&] { decode_image(cut_jpeg); })}) {
        EXPECT_EQ(msg.rfind("Bild konnte nicht gelesen werden: ", 0), 0u) << msg;
    }
    EXPECT_EQ(logged, 0);
    qWarning("still heard");
    EXPECT_EQ(logged, 1);
    qInstallMessageHandler(before);
}

// Qt words its reader errors in English unless the program installed Qt's German translation
// (the window does, the command line cannot): the text must be the same German either way.
TEST(Codecs, ReaderErrorsReadTheSameWithAndWithoutQtsTranslation) {
    const std::string junk_text = "das ist kein Bild, nur Text";
    const std::vector<std::uint8_t> junk(junk_text.begin(), junk_text.end());
    std::vector<std::uint8_t> truncated = encode_png(numbered(40, 40, PixelFormat::RGB));
    truncated.resize(truncated.size() / 2);
    const auto messages = [&] {
        return error_of([&] { decode_image(junk); }) + "\n" + error_of([&] { decode_image(truncated); });
    };
    const std::string plain = messages();
    EXPECT_EQ(plain,
              "Bild konnte nicht gelesen werden: unbekanntes oder nicht unterstütztes Bildformat (Dieser Typ von "
              "Bilddaten wird nicht unterstützt).\n"
              "Bild konnte nicht gelesen werden: die Bilddaten sind fehlerhaft (Die Bilddaten konnten nicht "
              "gelesen werden).");

    // The window's way, in a child: an application object with Qt's German texts installed.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int argc = 1;
        char name[] = "test";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        QTranslator german;
        std::string out = german.load("qtbase_de", QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
                                  QCoreApplication::installTranslator(&german)
                              ? messages()
                              : "no translation";
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string translated;
    char buf[1024];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) translated.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(translated, plain);
}

TEST(Codecs, SvgDrawingsAreNoPictures) {
    // Qt's SVG plugin would draw them, at a cost set by the drawing rather than the pixel size:
    // 200 circles on 16000 x 4000 took seconds. Refused under any file name.
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16000" height="4000">)";
    for (int i = 0; i < 200; ++i) svg += R"(<circle cx="8000" cy="2000" r="1900" stroke="red" stroke-width="99"/>)";
    svg += "</svg>";
    const std::vector<std::uint8_t> bytes(svg.begin(), svg.end());
    // The message is the proof that nothing was drawn: a drawing that was rasterized would have
    // decoded.
    TempDir dir;
    for (const char* name : {"zeichnung.svg", "zeichnung.png"}) {
        write_bytes(dir / name, bytes);
        for (const std::string& msg :
             {error_of([&] { decode_image(bytes); }), error_of([&] { decode_image_file((dir / name).string()); }),
              error_of([&] { image_file_size((dir / name).string()); })}) {
            EXPECT_EQ(msg, "Bild konnte nicht gelesen werden: unbekanntes oder nicht unterstütztes Bildformat (SVG).")
                << name;
        }
    }
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& body) {
    const auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    be32(static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    be32(crc32(out.data() + start, out.size() - start));
}

TEST(Codecs, HugeHeaderFailsFastWithTheSizeError) {
    // A valid PNG head claiming 100000 x 100000 pixels (grey, 8 bit) with a tiny body.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_chunk(png, "IHDR", {0x00, 0x01, 0x86, 0xA0, 0x00, 0x01, 0x86, 0xA0, 8, 0, 0, 0, 0});
    put_chunk(png, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    put_chunk(png, "IEND", {});
    TempDir dir;
    write_bytes(dir / "riesig.png", png);

    // The size error names the header's size: it comes from the header, before any decoding
    // (10 gigapixels could not have been decoded to say so).
    for (const std::string& msg :
         {error_of([&] { decode_image(png); }), error_of([&] { decode_image_file((dir / "riesig.png").string()); }),
          error_of([&] { image_file_size((dir / "riesig.png").string()); })}) {
        EXPECT_EQ(msg.rfind("Bild zu groß: 100000 × 100000 Pixel", 0), 0u) << msg;
    }
}

// What a stream of bytes from fd 2 (stderr) says while f runs: third-party decoders must not
// write there.
std::string stderr_during(const std::function<void()>& f) {
    TempDir dir;
    const std::string path = (dir / "stderr.txt").string();
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    f();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return test::read_text_file(path);
}

std::vector<std::uint8_t> jpeg_bytes(int w, int h) { return test::qt_encoded(quadrants(w, h, false), "JPEG", 90); }

// A JPEG head claiming 16000 x 4000 over the body of a small picture: libjpeg fills the missing
// rows itself and reports only a warning; taken as it is, it was a 581 MB white picture.
std::vector<std::uint8_t> with_larger_head(std::vector<std::uint8_t> jpeg, int w = 16000, int h = 4000) {
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(h);
            jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(w);
            break;
        }
    return jpeg;
}

TEST(Codecs, CutOrDamagedPicturesFailQuietly) {
    const std::vector<std::uint8_t> png = encode_png(numbered(40, 40, PixelFormat::RGB));
    const std::vector<std::uint8_t> jpeg = jpeg_bytes(64, 64);
    const std::vector<std::uint8_t> tall = with_larger_head(jpeg);
    ASSERT_NE(tall, jpeg);
    const std::vector<std::uint8_t> bmp = test::qt_encoded(quadrants(64, 64, false), "BMP");
    ASSERT_FALSE(bmp.empty());
    TempDir made;
    const auto gif_path = made / "ganz.gif";
    ASSERT_EQ(
        test::run_command("convert -size 64x64 gradient:black-white " + test::shell_quote(gif_path.string())).exit_code,
        0);
    const std::vector<std::uint8_t> gif = read_bytes(gif_path);
    auto cut = [](std::vector<std::uint8_t> b, double keep) {
        b.resize(static_cast<std::size_t>(b.size() * keep));
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* says;  // after "Bild konnte nicht gelesen werden: "
    };
    const Case cases[] = {
        {"PNG cut in half", cut(png, 0.5), "die Bilddaten sind fehlerhaft"},
        {"JPEG cut in its picture data", cut(jpeg, 0.8), "die Bilddaten sind"},
        {"JPEG head larger than its body", tall, "die Bilddaten sind unvollständig oder beschädigt."},
        {"BMP cut", cut(bmp, 0.7), "die Bilddaten sind unvollständig oder beschädigt."},
        {"GIF cut", cut(gif, 0.7), "die Bilddaten sind unvollständig oder beschädigt."},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dir / "bild", c.bytes);
        std::string from_bytes, from_file;
        const std::string console = stderr_during([&] {
            from_bytes = error_of([&] { decode_image(c.bytes); });
            from_file = error_of([&] { decode_image_file((dir / "bild").string()); });
        });
        EXPECT_EQ(from_bytes.rfind(std::string("Bild konnte nicht gelesen werden: ") + c.says, 0), 0u) << from_bytes;
        EXPECT_EQ(from_file, from_bytes);
        EXPECT_EQ(console, "");  // libpng wrote "libpng error: Read Error" here
    }
    // The whole pictures themselves decode.
    EXPECT_EQ(decode_image(png).width(), 40);
    EXPECT_EQ(decode_image(jpeg).width(), 64);
    EXPECT_EQ(decode_image(bmp).width(), 64);
    EXPECT_EQ(decode_image(gif).width(), 64);
    std::vector<std::uint8_t> no_trailer = gif;  // complete data without the closing byte still loads
    ASSERT_EQ(no_trailer.back(), 0x3B);
    no_trailer.pop_back();
    EXPECT_EQ(decode_image(no_trailer).width(), 64);
    // And fd 2 works again afterwards.
    EXPECT_EQ(stderr_during([] { std::fputs("danach", stderr); }), "danach");
}

// Render contexts may decode on threads of their own: a damaged picture on one thread fails
// there without failing a whole picture decoded beside it.
TEST(Codecs, DamageIsSeenByTheThreadThatDecodes) {
    const std::vector<std::uint8_t> jpeg = jpeg_bytes(64, 64);
    const std::vector<std::uint8_t> cut = with_larger_head(jpeg_bytes(16, 16), 2000, 1000);
    std::atomic<int> whole_ok{0}, cut_refused{0};
    const std::string console = stderr_during([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i) {
                    if (t % 2) cut_refused += !error_of([&] { decode_image(cut); }).empty();
                    else whole_ok += decode_image(jpeg).width() == 64;
                }
            });
        for (std::thread& th : threads) th.join();
    });
    EXPECT_EQ(whole_ok, 40);
    EXPECT_EQ(cut_refused, 40);
    EXPECT_EQ(console, "");
}

// A program's own lines from one thread (a series' progress on the command line) reach stderr
// whole while decoders on other threads keep it quiet for their libraries' noise.
TEST(Codecs, OwnLinesReachStderrWhileOtherThreadsDecode) {
    const std::vector<std::uint8_t> png = encode_png(numbered(40, 40, PixelFormat::RGB));
    const std::vector<std::uint8_t> cut(png.begin(), png.begin() + png.size() / 2);  // libpng complains
    std::atomic<bool> stop{false};
    std::atomic<int> decoded{0};
    std::string want;
    const std::string console = stderr_during([&] {
        std::vector<std::thread> decoders;
        for (int t = 0; t < 2; ++t)
            decoders.emplace_back([&] {
                while (!stop) {
                    error_of([&] { decode_image(cut); });
                    ++decoded;
                }
            });
        for (int i = 0; i < 400; ++i) {
            // Each line while the decoders are busy.
            for (const int before = decoded; decoded == before;) std::this_thread::yield();
            const std::string line = "Zeile " + std::to_string(i) + " gesendet\n";
            want += line;
            write_to_stderr(line);
        }
        stop = true;
        for (std::thread& th : decoders) th.join();
    });
    EXPECT_EQ(console, want);
}

// A decoder for one picture after another keeps its buffer: nothing of one picture may show in
// the next, whatever came between (a failure, a grey file, a GIF whose frame leaves most of its
// screen to the background, another size).
TEST(Codecs, ADecoderOfManyPicturesGivesEachItsOwnGrey) {
    TempDir dir;
    const auto small_frame = dir / "rahmen.gif";
    ASSERT_EQ(
        test::run_command("convert -size 20x20 xc:red -repage 64x64+10+10 " + test::shell_quote(small_frame.string()))
            .exit_code,
        0);
    QByteArray grey_data;
    {
        QBuffer buffer(&grey_data);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(quadrants(64, 64, false).convertToFormat(QImage::Format_Grayscale8).save(&buffer, "JPEG"));
    }
    std::vector<std::uint8_t> flipped = jpeg_bytes(64, 64);
    {
        QImage q;
        ASSERT_TRUE(q.loadFromData(flipped.data(), static_cast<int>(flipped.size())));
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(q.mirrored(true, true).save(&buffer, "JPEG", 90));
        flipped.assign(data.begin(), data.end());
    }
    const std::vector<std::uint8_t> photo = jpeg_bytes(64, 64);
    const std::vector<std::vector<std::uint8_t>> pictures = {
        photo,
        flipped,
        with_larger_head(jpeg_bytes(64, 64), 64, 128),
        read_bytes(small_frame),
        photo,
        {grey_data.begin(), grey_data.end()},
        flipped,
        encode_png(numbered(64, 64, PixelFormat::RGB)),
        jpeg_bytes(80, 48),
        photo,
    };
    GreyDecoder decoder;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        Image alone, in_turn;
        std::string alone_error, in_turn_error;
        stderr_during([&] {
            alone_error = error_of([&] { alone = to_grey(decode_image(pictures[i])); });
            in_turn_error = error_of([&] { in_turn = decoder.decode(pictures[i]); });
        });
        EXPECT_EQ(in_turn_error, alone_error);
        EXPECT_EQ(in_turn, alone);
    }
}

// A picture path is opened only as a regular file: a FIFO made the reader wait forever, a
// device never ends.
TEST(Codecs, OnlyRegularFilesAreOpenedAsPictures) {
    TempDir dir;
    const std::string fifo = (dir / "bild.png").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = (dir / "null.png").string();
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    for (const std::string& path : {fifo, link, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const std::string want =
            "Bilddatei ist keine gewöhnliche Datei (sondern ein Gerät, eine Pipe oder ein Socket): " + path;
        EXPECT_EQ(error_of([&] { decode_image_file(path); }), want);
        EXPECT_EQ(error_of([&] { image_file_size(path); }), want);
        EXPECT_EQ(error_of([&] { read_image_file_bytes(path); }), want);
    }
}

}  // namespace
}  // namespace vellora
