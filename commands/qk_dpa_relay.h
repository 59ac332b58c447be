// The "dpa" command of hswcmd: one command of the daemon's debug-FIFO
// table, run by the daemon with its output sent to a file that is copied
// to standard output.
#pragma once
#include <cstddef>

inline constexpr const char *QK_DPA_FIFO_PATH = "/tmp/dpafifo";
inline constexpr const char *QK_DPA_OUT_PREFIX = "/var/log/dpaout";
inline constexpr const char *QK_DPA_END_MARKER = "#byeBye#";
// The byte the daemon writes right after the marker: whether every command
// it ran between the redirections succeeded.
inline constexpr char QK_DPA_STATUS_OK = '0', QK_DPA_STATUS_FAILED = '1';
inline constexpr size_t QK_DPA_CMD_MAX = 126;  // characters of the command sent
// Seconds without new output after which the copy ends.
inline constexpr int QK_DPA_IDLE_READS = 20;

// dpa <command string>: 0 once the daemon answered that its command ran,
// -1 when it failed, the exchange could not start (no command, no file, no
// daemon reading the FIFO) or no answer came.
int qk_dpa_cmd(char *args);
// Writes all of buf to fd: 0, or -1 after "Write error %d - %s".
int qk_send_to_fd(int fd, const char *buf, size_t len);
// Copies what arrives in the file at fd to standard output up to the end
// marker as it arrives: 0 when the status byte behind the marker says the
// daemon's commands succeeded, 1 when it says one failed, -1 after a read
// error or 20 seconds without new output, -2 once nobody reads the FIFO
// whose write end is fifo_fd (the daemon stopped).
int qk_read_out_from_fd(int fd, int fifo_fd);
