// A call client of the data path's device for tests and scripts: one
// operation with its buffers, described in a line of text or built in code;
// a script of such lines; and a capture of notification frames from a
// control-packet device into a pcap file.
//
// Operation line (words separated by blanks; # starts a comment):
//
//   OP [key=K] [mode=M] [version=V] [expect=S] [BUFFER...] [out=N] [out2=N]
//
//   OP       an opcode or a handler name of the operation table (qk_attach_port)
//   mode     flags1; default the row's mode
//   in=HEX   buffer 1 from hex digits (":" and "-" between bytes are ignored)
//   in=@F    buffer 1 from the file F
//   rec=NAME buffer 1 as a named record; its fields follow as FIELD=VALUE
//            (records: see dpcall_records(); "u32" is one u32 field "value")
//   TYPE@OFF=VALUE  sets bytes of buffer 1: u8, u16, u32, u64 (host order),
//            mac (aa:bb:cc:dd:ee:ff), str (text, the rest of the word), hex
//   out=N    buffer 1 holds at least N bytes (an answer that is longer than
//            what goes in); out2=N buffer 2 holds N bytes
//   expect=S the status the call must answer (a script stops otherwise);
//            expect=any takes every status
//
// The request is filled as the agent fills it: bsize1 is buffer 1's length;
// with the count flag elements1 is that length, esize1 1 and bsize1 0; with
// buffer 2 bsize2 is its length.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

namespace dpcall {

inline constexpr const char *DEVICE = "/vmfs/devices/char/vmkdriver/qssnet";
inline constexpr const char *NOTIFY_DEVICE = "/vmfs/devices/char/vmkdriver/_$none$l20";

struct op {
    uint16_t opcode = 0;
    uint16_t version = QK_DPA_VERSION;
    uint8_t mode = 0;
    uint32_t key = 0;
    std::vector<uint8_t> buf1;
    uint32_t buf2_len = 0;
    std::string record;        // the named record of buffer 1, if any
    bool has_expect = false;
    uint32_t expect = 0;
    bool any_status = false;   // expect=any
};

struct result {
    int rc = 0;                // the ioctl's result (0 or -1)
    uint32_t status = 0;       // the block's status
    uint32_t elements1 = 0;
    std::vector<uint8_t> buf1; // as copied back
    std::vector<uint8_t> buf2;
};

// The operation table as the client knows it: opcode of a name (-1 when
// unknown), name and mode of an opcode (null and 0 when empty).
int opcode_of(const std::string &name);
const char *name_of(uint32_t opcode);
uint32_t mode_of(uint32_t opcode);

// Names of the records rec= knows, with their sizes.
std::vector<std::pair<std::string, uint32_t>> records(void);

// Parses one line: true with *o set; false with *err set. An empty or
// comment line gives false with an empty *err.
bool parse(const std::string &line, op *o, std::string *err);

// The request block for o.
qk_dpa_indirect_req request_of(const op &o);

// Opens the data path's device (its host path): a descriptor or -1.
int open_device(const char *path = DEVICE);
void close_device(int fd);
// One call on an open device.
result call(int fd, const op &o);

// "status=S elements1=N" and the returned buffer: fields of a named record,
// else hex (buffer 2 for a two-buffer call, else buffer 1 when it comes back).
std::string describe(const op &o, const result &r);

// Runs each line of the text: 0 when every call met its expectation (or
// answered 0 without one), else the number of the first failing line. Each
// call's description goes to out.
int run_script(int fd, const std::string &text, std::string *out);

// Reads up to count notification frames from a control-packet device (host
// path) for at most timeout_ms (or until the host asks its openers to
// close) and writes them to a pcap file (Ethernet
// link type): the number written, -1 when the device or the file cannot be
// opened. A ready path, when given, is created once the device is open.
int capture(const char *device, const std::string &pcap_path, int count, int timeout_ms,
            const std::string &ready_path = "");
// The same frames, written to a pcap file.
bool write_pcap(const std::string &path, const std::vector<std::vector<uint8_t>> &frames);

}  // namespace dpcall
