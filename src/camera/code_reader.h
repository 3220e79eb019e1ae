#pragma once
// Reading QR codes and barcodes in a camera picture with zbar and marking what was found in it.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "document/record.h"

namespace vellora {

enum class ScanKind { qr, barcode };

// The barcode type for a decoder type name ("EAN13" -> ean13); `other` for any other name.
const std::map<std::string, BarcodeType>& detected_type_map();
BarcodeType detected_kind(std::string_view type_name);

// The valid UTF-8 sequences of the bytes, in order; invalid bytes are left out.
std::string keep_valid_utf8(std::string_view bytes);

// What one look at a picture found and drew.
struct Detection {
    std::string text;                              // the decoded text, empty when nothing was read
    std::string type_name;                         // barcodes: the upper-case symbology name of the winning symbol
    BarcodeType kind = BarcodeType::other;         // barcodes: detected_kind(type_name)
    std::vector<std::vector<cv::Point>> outlines;  // QR outlines drawn
    std::vector<cv::Rect> rectangles;              // barcode rectangles drawn
    std::string label;                             // the label drawn at (12, 30), or empty
};

// One symbol as the decoder reports it, in the decoder's order.
struct DecodedSymbol {
    std::string type_name;           // upper-case symbology name ("EAN13", "QRCODE"), may be empty
    std::string data;                // the raw bytes
    std::vector<cv::Point> polygon;  // where it lies in the picture
};

// Marks what the decoder found and takes the text, as a look does: for QR codes the first
// symbol's outline and text; for barcodes a rectangle per symbol up to the first one whose bytes
// hold valid UTF-8, which wins.
Detection mark_symbols(ScanKind kind, const std::vector<DecodedSymbol>& symbols, cv::Mat& bgr);

// Mark colour (blue-green-red order, as OpenCV draws) and line thickness.
inline const cv::Scalar MARK_COLOUR(0, 180, 0);
inline constexpr int MARK_THICKNESS = 2;

class CodeReader {
public:
    explicit CodeReader(ScanKind kind);
    ~CodeReader();
    CodeReader(const CodeReader&) = delete;
    CodeReader& operator=(const CodeReader&) = delete;

    // Looks for codes in a BGR picture and draws their marks into it.
    Detection look(cv::Mat& bgr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    ScanKind kind_;
};

// A camera picture as 8-bit BGR (grey and BGRA pictures are converted), so marks draw in colour.
cv::Mat to_bgr_frame(const cv::Mat& frame);

}  // namespace vellora
