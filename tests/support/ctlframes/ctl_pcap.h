// Frames to a pcap file and fields out of tshark, for checking frames with a
// real decoder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using ctl_frame = std::vector<uint8_t>;

// A frame from a hex text (spaces ignored).
ctl_frame ctl_hex(const std::string &hex);
std::string ctl_to_hex(const ctl_frame &f);

// Writes the frames as an Ethernet pcap file: false on failure.
bool ctl_write_pcap(const std::string &path, const std::vector<ctl_frame> &frames);
// Reads the frames of an Ethernet pcap file.
std::vector<ctl_frame> ctl_read_pcap(const std::string &path);

bool ctl_have_tshark();
// Runs tshark on the file with "-T fields -E separator=|" and the given
// fields; one line per frame (empty when tshark failed).
std::vector<std::string> ctl_tshark_fields(const std::string &path, const std::vector<std::string> &fields);
// tshark -V of the file: the whole text.
std::string ctl_tshark_verbose(const std::string &path);
// Runs a command, returns its standard output; *status its exit status.
std::string ctl_run(const std::string &command, int *status = nullptr);
