// The display bitmap of a table row, as the window's and the command line's series send it.
#include <gtest/gtest.h>

#include <thread>

#include "batch/row_bitmaps.h"
#include "common/error.h"
#include "file/layout_file.h"
#include "render/render.h"
#include "support/test_support.h"
#include "tag/bitmap.h"

namespace vellora {
namespace {

// The text draws on a column, the row number and the date, so a mix-up in any of them changes the
// picture.
const char* kLayout = R"({"format": "vellora-layout", "version": 1, "object_order": ["00000001"],
  "objects": [{"id": "00000001", "type": "text", "text": "{Artikel} {Zeile} {Datum}", "x": 4, "y": 30,
  "font_size": 30}]})";

TEST(RowBitmaps, EachRowIsItsFilledLayoutOnAnyThreadAndOnlyTableRowsExist) {
    auto doc = std::make_shared<const Document>(layout_from_text(kLayout));
    auto table = std::make_shared<const Table>(make_table({{"Artikel"}, {"Äpfel"}, {"Birnen"}, {"Käse"}}));
    const BitmapProvider provider = row_bitmap_provider(doc, table, "24.12.2025");

    Document by_hand = *doc;
    // Rows count from 1, so row 2 is "Birnen", and {Zeile} prints the same 2.
    by_hand.objects[0]["text"] = "Birnen 2 24.12.2025";
    const Bytes expected = image_to_display_bitmap(build_current_image(by_hand));
    EXPECT_EQ(provider(2), expected);
    EXPECT_EQ(borrowed_row_bitmaps(*doc, *table, "24.12.2025")(2), expected);
    // The sender draws on every reader thread at once.
    std::vector<Bytes> drawn(4);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is by reference and stays alive until the joins.
    for (std::size_t i = 0; i < drawn.size(); ++i) threads.emplace_back([&, i] { drawn[i] = provider(2); });
    for (auto& t : threads) t.join();
    for (const Bytes& b : drawn) EXPECT_EQ(b, expected);

    // The table has three rows, so 0 and 4 are the nearest numbers on either side of the valid
    // range.
    for (std::size_t row : {0, 4})
        EXPECT_EQ(test::error_of([&] { provider(row); }),
                  "Zeile " + std::to_string(row) + " gibt es in der Tabelle nicht");
}

}  // namespace
}  // namespace vellora
