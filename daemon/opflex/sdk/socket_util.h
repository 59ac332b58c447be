// Socket utilities of the streams: IPv4 "IP[:PORT]" and "PORT[:IP]"
// parsing, non-blocking active and passive TCP sockets with a DSCP, the
// completion check of a connect, Unix-domain sockets under the host root.
#pragma once
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace opflex {

// "IP[:PORT]" (the port defaulting to default_port; 0 refuses a missing
// one): true and the address.
bool inet_parse_active(const char *target, uint16_t default_port, struct sockaddr_in *sin);
// A non-blocking TCP socket connecting to target: 0 (connected), EAGAIN
// (in progress) or an error; *fdp is the socket unless the error is hard.
int inet_open_active(const char *target, uint16_t default_port, struct sockaddr_in *sin, int *fdp, uint8_t dscp);
// A non-blocking listening TCP socket on "PORT[:IP]": the socket, or a
// negative errno; *sin is the bound address.
int inet_open_passive(const char *target, int default_port, struct sockaddr_in *sin, uint8_t dscp);
// 0 when the connect on fd completed, EAGAIN while it runs, else its error.
int check_connection_completion(int fd);
int set_nonblocking(int fd);
int set_dscp(int fd, uint8_t dscp);
// A non-blocking Unix stream socket connecting to, or listening on, the
// host path: the socket or a negative errno.
int unix_open_active(const char *host_path, int *connect_status);
int unix_open_passive(const char *host_path);

}  // namespace opflex
