// Bits of a module's debug-flag byte.
#pragma once
#include <cstdint>

enum qkdebug_level : uint32_t {
    QKDEBUG_ERROR = 0x01,
    QKDEBUG_NOTICE = 0x02,
    QKDEBUG_WARNING = 0x04,
    QKDEBUG_INFO = 0x08,
    QKDEBUG_DEBUG = 0x10,
    QKDEBUG_TEMP = 0x20,
    QKDEBUG_PACKET = 0x40,
    QKDEBUG_LOG = 0x80,  // the error class of the logging macro tests this bit
};

// Every module flag word starts here: error, notice, warning and the error class.
inline constexpr uint32_t QKDEBUG_DEFAULT_FLAGS = 0x87;
// Levels a debug-control row offers: all but Temp.
inline constexpr uint32_t QKDEBUG_AVAILABLE_LEVELS = 0xDF;
