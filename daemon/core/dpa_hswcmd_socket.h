// The listening socket of the command API, "/var/tmp/qkhswcmd_api_socket".
#pragma once

inline constexpr const char *DPA_API_SOCKET_PATH = "/var/tmp/qkhswcmd_api_socket";

// The listening descriptor, -1 when not open.
extern int dpa_api_socket_fd;

// 1 when the socket listens, -1 otherwise.
int qk_dpa_hswcmd_socket_init(void);
