// The series export on every core: the same files, byte for byte, and the same result in the same
// row order as on one thread; the progress comes on the calling thread, row after row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "batch/batch.h"
#include "file/layout_file.h"
#include "support/font_env.h"
#include "support/test_support.h"
#include "tag/bitmap.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Every kind that draws differently per row, with fields in each and fit_width.
const char* kLayout = R"({"format": "vellora-layout", "version": 1,
  "object_order": ["00000004", "00000003", "00000002", "00000001"],
  "objects": [
    {"id": "00000001", "type": "text", "text": "{Artikel} #{Zeile}", "x": 2, "y": 0, "font_size": 24, "fit_width": 290},
    {"id": "00000002", "type": "text", "text": "{Preis}", "x": 2, "y": 98, "font_size": 26, "align": "rechtsbuendig", "fit_width": 220},
    {"id": "00000003", "type": "barcode", "barcode_type": "code128", "content": "{Nr}", "x": 2, "y": 28, "width_scale": 100, "height_scale": 40},
    {"id": "00000004", "type": "qr", "content": "https://shop.example/a/{Nr}", "x": 232, "y": 40, "scale": 25}
  ]})";

class ParallelExport : public ::testing::Test {
protected:
    static bool no_file(std::size_t row) { return row % 37 == 0; }
    static bool failing_qr(std::size_t row) { return row % 41 == 0; }

    void SetUp() override {
        std::vector<std::vector<std::string>> cells{{"Datei", "Artikel", "Preis", "Nr"}};
        for (int i = 1; i <= 120; ++i) {
            std::string name = "Artikel mit langem Namen Nummer " + std::to_string(i * 7919);
            // Rows that fail, spread over the run: a name that gives no file, a QR too long.
            std::string file = no_file(i) ? ".." : "r" + std::to_string(i);
            std::string nr = failing_qr(i) ? std::string(4000, 'x') : std::to_string(100000 + i);
            cells.push_back({file, std::move(name), std::to_string(i) + ",99 €", std::move(nr)});
        }
        table = make_table(std::move(cells));
    }

    struct Run {
        BatchResult result;
        std::vector<std::size_t> progress;
        bool progress_on_caller = true;
    };
    Run run(const std::string& folder, unsigned threads, const PictureEncoder& encode = encode_png_picture) {
        BatchOptions options;
        options.pattern = (dir / folder / "{Datei}").string();
        options.encode = encode;
        options.date = "01.02.2026";
        options.threads = threads;
        RenderContext context;
        Run r;
        const auto caller = std::this_thread::get_id();
        r.result = batch_export(doc, table, options, context, [&](std::size_t done, std::size_t total) {
            EXPECT_EQ(total, table.row_count());
            r.progress.push_back(done);
            r.progress_on_caller = r.progress_on_caller && std::this_thread::get_id() == caller;
        });
        return r;
    }

    test::FontEnv fonts;
    test::TempDir dir;
    Document doc = layout_from_text(kLayout);
    Table table;
};

TEST_F(ParallelExport, EveryCoreWritesTheFilesOfOneThreadInRowOrder) {
    for (const auto& [name, encode] :
         {std::pair<std::string, PictureEncoder>{"png", encode_png_picture}, {"bitmap", image_to_display_bitmap}}) {
        SCOPED_TRACE(name);
        const Run one = run(name + "-1", 1, encode);
        const Run many = run(name + "-8", 8, encode);
        std::vector<std::size_t> in_order(table.row_count());
        for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = i + 1;
        for (const Run* r : {&one, &many}) {
            EXPECT_EQ(r->progress, in_order);
            EXPECT_TRUE(r->progress_on_caller);
        }
        EXPECT_EQ(many.result.written, one.result.written);
        EXPECT_EQ(one.result.written, 120u - 3 - 2);  // rows 37, 74, 111 without a name, 41 and 82 too long
        EXPECT_EQ(describe_failures(many.result), describe_failures(one.result));
        ASSERT_EQ(one.result.failures.size(), 5u);
        EXPECT_EQ(one.result.failures.front().row, 37u);
        EXPECT_EQ(one.result.failures.back().row, 111u);

        std::size_t compared = 0;
        for (const auto& e : fs::directory_iterator(dir / (name + "-1"))) {
            const fs::path other = dir / (name + "-8") / e.path().filename();
            ASSERT_TRUE(fs::exists(other)) << other;
            EXPECT_EQ(test::read_text_file(other), test::read_text_file(e.path())) << e.path().filename();
            ++compared;
        }
        EXPECT_EQ(compared, one.result.written);
    }
}

// A cancel on many threads lets the rows under way end: what is written is the rows from the
// first up to where it stopped, and the result counts exactly those.
TEST_F(ParallelExport, CancelLeavesTheRowsFromTheFirstWritten) {
    BatchOptions options;
    options.pattern = (dir / "out/{Datei}").string();
    options.threads = 4;
    std::atomic<bool> cancel{false};
    // The cancel comes with the first row's progress. Until then every other row waits in its
    // encoding, so the threads cannot have done all rows before the calling thread gets to run
    // (a give-up budget only: a wait that ends unasked fails the test below).
    RenderContext context;
    const Image first = context.compose(fill_document(doc, [&] {
        RowFill fill;
        fill.table = &table;
        fill.date = "01.02.2026";
        return fill;
    }()));
    std::atomic<bool> waited_out{false};
    options.date = "01.02.2026";
    options.encode = [&](const Image& picture) {
        if (picture != first)
            for (int i = 0; !cancel; ++i) {
                if (i == 2000) {
                    waited_out = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        return encode_png_picture(picture);
    };
    const BatchResult r = batch_export(
        doc, table, options, context, [&](std::size_t, std::size_t) { cancel = true; }, &cancel);
    EXPECT_FALSE(waited_out);
    EXPECT_TRUE(r.cancelled);
    const std::size_t done = r.written + r.failures.size();
    EXPECT_LT(done, table.row_count());
    for (std::size_t i = 1; i <= table.row_count(); ++i)
        EXPECT_EQ(fs::exists(dir / "out" / ("r" + std::to_string(i))), i <= done && !no_file(i) && !failing_qr(i)) << i;
}

// One moment for the whole run: the date and time of {Datum:…} in the file names and on the
// labels are those of the run's moment on every thread, never each row's own clock reading.
TEST(ExportMoment, EveryRowAndNameShowsTheMomentOfTheRun) {
    test::FontEnv fonts;
    test::TempDir dir;
    const char* zone = std::getenv("TZ");
    const std::string old_zone = zone ? zone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const Document doc = layout_from_text(R"({"format": "vellora-layout", "version": 1, "object_order": ["00000001"],
      "objects": [{"id": "00000001", "type": "text", "text": "{Datum:TT.MM.JJJJ hh:mm} {N}", "x": 2, "y": 2}]})");
    Document by_hand = doc;
    const Table table = make_table({{"N"}, {"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}, {"g"}, {"h"}});
    BatchOptions options;
    options.pattern = (dir / "{Datum:JJJJMMTT-hhmm}-{N}.bin").string();
    options.encode = image_to_display_bitmap;
    options.when = 1735036200;  // 24.12.2024 10:30 UTC
    options.threads = 4;
    RenderContext context;
    EXPECT_EQ(batch_export(doc, table, options, context).written, 8u);
    for (const std::string n : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        by_hand.objects[0]["text"] = "24.12.2024 10:30 " + n;
        const Bytes want = image_to_display_bitmap(context.compose(by_hand));
        EXPECT_EQ(test::read_text_file(dir / ("20241224-1030-" + n + ".bin")), std::string(want.begin(), want.end()))
            << n;
    }
    if (zone) setenv("TZ", old_zone.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace vellora
