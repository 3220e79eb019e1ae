#pragma once
// Values fixed in the program (nothing is read from or stored in a configuration).
#include <string>

namespace vellora {

inline constexpr const char* PRODUCT_NAME = "Vellora";
inline constexpr const char* MAKER_DOMAIN = "korvel.de";
inline constexpr const char* SHOP_HOST = "shop.korvel.de";

// "Vellora by korvel.de", with " - READER" when a reader is chosen.
inline std::string window_title(const std::string& reader) {
    std::string t = std::string(PRODUCT_NAME) + " by " + MAKER_DOMAIN;
    if (!reader.empty()) t += " - " + reader;
    return t;
}

}  // namespace vellora
