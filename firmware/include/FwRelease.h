// The firmware release that this build carries: the FPGA configuration image and its date text.
// Both are generated data (see firmware/); the image is static read-only data used in place.
#pragma once

#include <cstdint>

constexpr std::uint32_t FW_IMAGE_SIZE = 169216; // 661 blocks of 256 bytes

extern const std::uint8_t FW_IMAGE[FW_IMAGE_SIZE];
extern const char FW_DATE_TEXT[];
