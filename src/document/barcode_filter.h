#pragma once
// What a barcode keeps of the text it is given, typed in its panel or filled from a table.
#include <string>
#include <string_view>

#include "document/record.h"

namespace vellora {

// The barcode content filter of a type (unknown types keep printable ASCII).
std::string barcode_content_filter(BarcodeType type, std::string_view text);

}  // namespace vellora
