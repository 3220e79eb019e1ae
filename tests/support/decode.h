#pragma once
// Reading back what the renderers draw, with two independent real decoders: zbar (what a
// user's camera path uses) and zxing-cpp. zbar is present when VELLORA_HAVE_ZBAR is defined,
// zxing-cpp when VELLORA_HAVE_ZXING is, OpenCV's QR finder when VELLORA_HAVE_OPENCV is; without
// them the decode helpers return nothing.
#include <optional>
#include <string>
#include <vector>

#include "document/record.h"
#include "raster/image.h"

namespace vellora::test {

// What the tag shows: white where 299 R + 587 G + 114 B > 128500 (alpha ignored), else black.
// Returns a grey image holding only 0 and 255.
Image tag_threshold(const Image& img);

// Every pixel becomes a factor x factor block (same format). factor >= 1.
Image enlarge_nearest(const Image& img, int factor);

// Composites an RGBA layer over opaque white, as a larger display would show it; RGB result.
Image over_white(const Image& layer);

struct Decoded {
    std::string symbology;  // the decoder's name, e.g. zbar "QR-Code", "EAN-13"; zxing "QRCode", "EAN-13"
    std::string data;       // the symbol's bytes as they are (for QR codes: UTF-8 here)
};

// All symbols zbar finds in a picture (converted to grey first), with a white margin of
// `margin` pixels added around it so codes touching the edge keep a quiet zone. QR data comes
// back as raw bytes (no character-set guessing). Empty without zbar.
std::vector<Decoded> zbar_decode(const Image& img, int margin = 16);

// The symbol zxing-cpp finds (grey, white margin as above), raw bytes as for zbar, with its
// thorough search (also along the columns, for barcodes turned by a quarter). At most one: the
// search for several is broken in Debian's version. Empty without zxing-cpp.
std::vector<Decoded> zxing_decode(const Image& img, int margin = 16);

// True when OpenCV's QR detector finds a code (its four corners) in the picture. (Debian's
// OpenCV cannot decode QR codes: it is built without the decoding library.)
bool opencv_qr_detect(const Image& img, int margin = 16);

bool have_zbar();
bool have_zxing();
bool have_opencv();

// A known-good version-1 QR symbol for "vellora" with a 4-module quiet zone, px pixels per module;
// for checking the decoders themselves.
Image reference_qr(int px);

// A document holding just this record, composed to the 296 x 128 RGB picture.
Image compose_one(const Record& rec);

}  // namespace vellora::test
