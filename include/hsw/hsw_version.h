// The release of this build: the version text that the data path stores and
// the daemon compares with its own, and the label of the release's file
// paths.
#pragma once
#include <cstdint>

// The card's version store takes a whole buffer of 128 bytes.
inline constexpr uint32_t HSW_RELEASE_VERSION_SIZE = 128;
inline constexpr char HSW_RELEASE_VERSION[HSW_RELEASE_VERSION_SIZE] = "5.2(1)SV3(4.1)";
inline constexpr const char *HSW_RELEASE_LABEL = "5.2.1";
