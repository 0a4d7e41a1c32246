#pragma once

#include <string_view>

namespace i2cdec {

// The start-up banner of ROM-image mode in Shift_JIS: five lines of exactly
// 47 bytes each and the prompt, which ends without a line feed.
inline constexpr std::string_view bannerText =
    "===============================================\n"
    // "  I2C-ROM合成"
    "\x20\x20\x49\x32\x43\x2d\x52\x4f\x4d\x8d\x87\x90\xac"
    "                                  \n"
    // "  基本方式に対応"
    "\x20\x20\x8a\xee\x96\x7b\x95\xfb\x8e\xae\x82\xc9\x91\xce\x89\x9e"
    "                               \n"
    // "  デバイスによっては、対応のために改造が必要"
    "\x20\x20\x83\x66\x83\x6f\x83\x43\x83\x58\x82\xc9\x82\xe6\x82\xc1\x82\xc4"
    "\x82\xcd\x81\x41\x91\xce\x89\x9e\x82\xcc\x82\xbd\x82\xdf\x82\xc9\x89\xfc"
    "\x91\xa2\x82\xaa\x95\x4b\x97\x76"
    "   \n"
    "===============================================\n"
    "  Enter key ";

}  // namespace i2cdec
