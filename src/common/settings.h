#pragma once
// Values fixed in the program (nothing is read from or stored in a configuration).
#include <string>

namespace vellora {

inline constexpr const char* PRODUCT_NAME = "Vellora";
inline constexpr const char* MAKER_DOMAIN = "korvel.example";
// The maker's online-shop page: the path "/onlineshop" on the maker's web host.
inline constexpr const char* SHOP_URL = "https://korvel.example/onlineshop";

// "Vellora by korvel.example", with " - READER" when a reader is chosen.
inline std::string window_title(const std::string& reader) {
    std::string t = std::string(PRODUCT_NAME) + " by " + MAKER_DOMAIN;
    if (!reader.empty()) t += " - " + reader;
    return t;
}

}  // namespace vellora
