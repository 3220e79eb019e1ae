#pragma once
// Reading back what the renderers draw, with the real decoders a user's camera path would use.
// zbar is present when VELLORA_HAVE_ZBAR is defined, OpenCV's QR detector when
// VELLORA_HAVE_OPENCV is defined; without them the decode helpers return nothing.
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
    std::string symbology;  // zbar's name, e.g. "QR-Code", "EAN-13", "CODE-128"
    std::string data;       // the symbol's bytes as they are (for QR codes: UTF-8 here)
};

// All symbols zbar finds in a picture (converted to grey first), with a white margin of
// `margin` pixels added around it so codes touching the edge keep a quiet zone. QR data comes
// back as raw bytes (no character-set guessing). Empty without zbar.
std::vector<Decoded> zbar_decode(const Image& img, int margin = 16);

// OpenCV's QR detector on the picture (white margin added as above); none when it finds or
// decodes nothing, or without OpenCV.
std::optional<std::string> opencv_qr_decode(const Image& img, int margin = 16);

// True when OpenCV's QR detector finds a code (its four corners) in the picture.
bool opencv_qr_detect(const Image& img, int margin = 16);

bool have_zbar();
bool have_opencv();
// Whether this OpenCV build can decode QR codes at all: Debian's 4.6 is built without the quirc
// decoder, so detectAndDecode finds the code but returns nothing. Probed once on a known-good
// symbol (and printed OpenCV's one-line notice then).
bool opencv_can_decode_qr();

// A known-good version-1 QR symbol for "vellora" with a 4-module quiet zone, px pixels per module;
// for checking the decoders themselves.
Image reference_qr(int px);

// A document holding just this record, composed to the 296 x 128 RGB picture.
Image compose_one(const Record& rec);

}  // namespace vellora::test
