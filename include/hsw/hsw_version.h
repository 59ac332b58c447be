// The release of this build: the version text that the data path stores and
// the daemon compares with its own, and the label of the release's file
// paths.
#pragma once

inline constexpr const char *HSW_RELEASE_VERSION = "5.2(1)SV3(4.1)";
inline constexpr const char *HSW_RELEASE_LABEL = "5.2.1";
