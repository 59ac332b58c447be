// MAC addresses as text: the six bytes in two hex digits each, in the forms
// the logs and displays print (xx:xx:xx:xx:xx:xx by default).
#pragma once
#include <cstddef>
#include <cstdint>

enum qk_mac_style : uint32_t {
    QK_MAC_COLON = 0,  // 00:50:56:c8:00:01
    QK_MAC_COLON4,     // 0050:56c8:0001
    QK_MAC_DOT4,       // 0050.56c8.0001
    QK_MAC_PLAIN,      // 005056c80001
    QK_MAC_DASH,       // 00-50-56-c8-00-01
    QK_MAC_DOTS,       // 00.50.56.c8.00.01
};
// Upper-case hex digits, or-ed into a style.
inline constexpr uint32_t QK_MAC_UPPER = 0x100;

// The longest text with its terminator.
inline constexpr size_t QK_MAC_TEXT_LEN = 18;

// The text of mac in style into buf of size bytes (cut to fit, always
// terminated when size is not 0); its length, as snprintf gives it.
int qk_mac_format(char *buf, size_t size, const uint8_t *mac, uint32_t style = QK_MAC_COLON);

// The text by value, for a log's argument list: qk_mac_str(m).s lives until
// the end of the statement, and is only made when the log prints.
struct qk_mac_text {
    char s[QK_MAC_TEXT_LEN];
};
qk_mac_text qk_mac_str(const uint8_t *mac, uint32_t style = QK_MAC_COLON);
