// Every header field the data path decodes from frames that python3-scapy
// builds equals what tshark reports for the same pcap.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <hsw/qk_orvalis.h>

#include "pipeline/packet_parse.h"
#include "pipeline/qk_sched.h"
#include "pipeline_doubles.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_pipeline_log.h"
#include "platform/qk_platform_vmk.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_pktlog.h"
#include "qk_addr.h"
#include "qk_heap.h"

namespace {

// Checks the packet parser against tshark, frame by frame. A Python script writes a pcap,
// read_pcap takes the raw frames from it and run_tshark asks tshark for a fixed list of fields,
// one row per frame in file order. The test then pairs frame and row by index, runs decode on the
// frame and compares two maps keyed by tshark's field names. Values are compared by same, which
// treats hexadecimal and decimal spellings as equal. The pipeline doubles have to be up and a port
// added before decode is called.
std::string run_capture(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    // The status is what pclose returns, a wait status and not an exit code: a command that exits
    // with 1 gives 256. Callers may therefore only test it against 0.
    return out;
}

// Judges each tool by the exit status of a trial command and drops its output. The reason is
// written only when the answer is false.
bool have_tools(std::string *why)
{
    int st = 0;
    run_capture("command -v tshark >/dev/null 2>&1", &st);
    if (st != 0) {
        *why = "tshark is not installed";
        return false;
    }
    // The same interpreter path as the one that later runs the frame generator, so a scapy
    // installed for another Python does not count.
    run_capture("/usr/bin/python3 -c 'import scapy.all' >/dev/null 2>&1", &st);
    if (st != 0) {
        *why = "/usr/bin/python3 has no scapy";
        return false;
    }
    return true;
}

// Frames of a little-endian, microsecond pcap file.
std::vector<std::vector<uint8_t>> read_pcap(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> frames;
    // Reads in host byte order, through memcpy because a record may start at an unaligned offset.
    // It checks no bounds, so the caller must know that four bytes remain.
    auto u32 = [&](size_t off) {
        uint32_t v;
        memcpy(&v, all.data() + off, 4);
        return v;
    };
    // The size test has to come first, since it keeps u32(0) inside the data. A file that cannot
    // be opened reads as empty and ends here with no frames.
    if (all.size() < 24 || u32(0) != 0xa1b2c3d4)
        return frames;
    size_t off = 24;
    // Each record is a 16-byte header, with the captured length at offset 8, then the bytes. The
    // first header is at 24, so its length is read at 32 and a 60-byte frame fills 40 to 99; the
    // next header starts at 100.
    while (off + 16 <= all.size()) {
        uint32_t caplen = u32(off + 8);
        off += 16;
        // A record cut short ends the walk; the frames before it are kept.
        if (off + caplen > all.size())
            break;
        frames.emplace_back(all.begin() + off, all.begin() + off + caplen);
        off += caplen;
    }
    return frames;
}

// Fields compared, in tshark's names; "#1" names the second occurrence.
const char *const kFields[] = {
    "frame.protocols", "eth.dst", "eth.src", "eth.dst.ig", "eth.type", "llc.dsap", "llc.oui", "llc.pid",
    "ip.src", "ip.dst", "ip.proto", "ip.dsfield", "ip.len", "ip.hdr_len", "ip.flags", "ip.frag_offset",
    "ipv6.src", "ipv6.dst", "ipv6.tclass", "arp.opcode", "arp.src.hw_mac", "arp.src.proto_ipv4", "arp.dst.hw_mac",
    "arp.dst.proto_ipv4", "tcp.srcport", "tcp.dstport", "tcp.flags", "tcp.hdr_len", "udp.srcport", "udp.dstport",
    "icmp.type", "icmp.code", "icmpv6.type", "icmpv6.code", "igmp.type", "igmp.max_resp", "dhcp.type",
    "dhcp.ip.client", "dhcp.ip.your", "dhcp.ip.server", "dhcp.ip.relay", "dhcp.hw.mac_addr", "dhcp.option.dhcp",
    "dhcp.option.ip_address_lease_time", "vxlan.vni",
};

// One frame's fields as tshark reports them: name -> occurrences.
using tshark_row = std::map<std::string, std::vector<std::string>>;

// Asks for all occurrences of each field, with '|' between fields and ';' between occurrences.
// tshark prints the columns in the order of the -e options, which is why the parsing loop walks
// kFields in the same order.
std::vector<tshark_row> run_tshark(const std::string &pcap)
{
    std::string cmd = "tshark -r '" + pcap + "' -T fields -E separator='|' -E occurrence=a -E aggregator=';'";
    for (const char *f : kFields)
        cmd += std::string(" -e ") + f;
    cmd += " 2>/dev/null";
    int st = 0;
    std::string out = run_capture(cmd, &st);
    std::vector<tshark_row> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        tshark_row row;
        size_t i = 0, start = 0;
        for (const char *f : kFields) {
            // The last column has no '|' after it, so its cell runs to the end of the line.
            // Setting start to the line's size then makes any further cell empty instead of
            // letting substr throw.
            size_t end = line.find('|', start);
            std::string cell = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            std::vector<std::string> occ;
            std::istringstream cs(cell);
            std::string v;
            // Empty occurrences are dropped, so a field tshark did not find has an empty vector,
            // and "a;b" gives two entries.
            while (std::getline(cs, v, ';'))
                if (!v.empty())
                    occ.push_back(v);
            row[f] = occ;
            start = end == std::string::npos ? line.size() : end + 1;
            i++;
        }
        rows.push_back(row);
    }
    return rows;
}

std::string mac(const uint8_t *m)
{
    char b[20];
    snprintf(b, sizeof(b), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}
// Takes the address as a host-order number: 0x0a010102 prints as 10.1.1.2. Addresses kept in
// network order go through ip4_net instead, which hands the stored bytes to inet_ntop as they lie
// in memory.
std::string ip4_host(uint32_t host)
{
    char b[20];
    snprintf(b, sizeof(b), "%u.%u.%u.%u", host >> 24, (host >> 16) & 0xff, (host >> 8) & 0xff, host & 0xff);
    return b;
}
std::string ip4_net(uint32_t stored)
{
    char b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &stored, b, sizeof(b));
    return b;
}
std::string ip6(const uint8_t *a)
{
    char b[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, a, b, sizeof(b));
    return b;
}
std::string num(uint64_t v)
{
    return std::to_string(v);
}

// The fields our decoders give, in tshark's names.
std::map<std::string, std::string> decode(const std::vector<uint8_t> &frame, const qk_sched_port *port,
                                          std::string *err)
{
    // A key is entered only when the parser recognised the header it belongs to. The test relies
    // on this to notice both a header that was missed and one that was decoded without being
    // there.
    std::map<std::string, std::string> o;
    qk_packet_context *c = qk_alloc_packet_context();
    qk_packet_setup_context(c, th::packet(frame), 50);
    if (qk_packet_parse_basic(c, port, 0, 0xFFFFFFFFu) != 0) {
        *err = "refused by the basic parse";
    } else {
        // Runs only on a frame the basic parse accepted; the fields read below are taken after
        // both parses.
        qk_packet_parse_header(c, 0xFFFFF);
        o["eth.dst"] = mac(c->da);
        o["eth.src"] = mac(c->sa);
        // Broadcast is tested on the address itself as well as through mcast, because tshark's
        // group bit is set for both kinds of destination.
        o["eth.dst.ig"] = num(c->mcast || memcmp(c->da, "\xff\xff\xff\xff\xff\xff", 6) == 0);
        // This key has no dot and is no tshark field. The test checks it on its own against the
        // frame's protocol list.
        o["encap"] = num(c->encap_type);
        if (c->encap_type == QK_ENCAP_ETHII)
            o["eth.type"] = num(c->ethertype);
        if (c->encap_type == QK_ENCAP_SNAP || c->encap_type == QK_ENCAP_SNAP_OWN) {
            o["llc.oui"] = num(c->oui);
            o["llc.pid"] = num(c->ethertype);
        }
        if (c->l3_type == QK_L3_IPV4) {
            o["ip.src"] = ip4_host(c->ip_sa);
            o["ip.dst"] = ip4_host(c->ip_da);
            o["ip.proto"] = num(c->ip_proto);
            o["ip.dsfield"] = num(c->ip_tos);
            o["ip.len"] = num(c->ip_total_len);
            o["ip.hdr_len"] = num(c->ip_hdr_len);
            // One 16-bit word holds both values: 0x4000 gives flags 2 and offset 0, while 0x2010
            // gives flags 1 and offset 16.
            o["ip.flags"] = num(c->ip_frag_word >> 13);
            o["ip.frag_offset"] = num(c->ip_frag_word & 0x1fff);
        } else if (c->l3_type == QK_L3_IPV6) {
            o["ipv6.src"] = ip6(c->ip6_sa);
            o["ipv6.dst"] = ip6(c->ip6_da);
            o["ipv6.tclass"] = num(c->ip6_tclass);
            // The transport protocol the walk ended on; a later fragment has none.
            if (!c->ip_frag)
                o["final.proto"] = num(c->ip_proto);
        } else if (c->l3_type == QK_L3_ARP) {
            o["arp.opcode"] = num(c->arp_op);
            o["arp.src.hw_mac"] = mac(c->arp_sha);
            // The ARP protocol addresses are held in network order, unlike ip_sa and ip_da above.
            o["arp.src.proto_ipv4"] = ip4_net(c->arp_spa);
            o["arp.dst.hw_mac"] = mac(c->arp_tha);
            o["arp.dst.proto_ipv4"] = ip4_net(c->arp_tpa);
        }
        // TCP and UDP share one l4_type, so the protocol number tells them apart.
        if (c->l4_type == QK_L4_TCPUDP && c->ip_proto == 6) {
            o["tcp.srcport"] = num(c->l4_sport);
            o["tcp.dstport"] = num(c->l4_dport);
            // The word holds the header length in its top four bits and the flags below: 0x5012
            // gives flags 0x012 and, on the next line, 5 * 4 = 20 bytes.
            o["tcp.flags"] = num(c->tcp_offset_flags & 0x0fff);
            o["tcp.hdr_len"] = num((c->tcp_offset_flags >> 12) * 4);
        } else if (c->l4_type == QK_L4_TCPUDP) {
            o["udp.srcport"] = num(c->l4_sport);
            o["udp.dstport"] = num(c->l4_dport);
        } else if (c->l4_type == QK_L4_ICMP) {
            o["icmp.type"] = num(c->icmp_type);
            o["icmp.code"] = num(c->icmp_code);
        } else if (c->l4_type == QK_L4_IGMP) {
            // IGMP has no fields of its own in the context; its type and maximum response time are
            // read from the ICMP pair.
            o["igmp.type"] = num(c->icmp_type);
            o["igmp.max_resp"] = num(c->icmp_code);
        } else if (c->l4_type == QK_L4_ICMPV6) {
            o["icmpv6.type"] = num(c->icmp_type);
            o["icmpv6.code"] = num(c->icmp_code);
        }
        if (c->dhcp_pkt_valid & 1) {
            o["dhcp.type"] = num(c->dhcp_op);
            o["dhcp.ip.client"] = ip4_net(c->dhcp_ciaddr);
            o["dhcp.ip.your"] = ip4_net(c->dhcp_yiaddr);
            o["dhcp.ip.server"] = ip4_net(c->dhcp_siaddr);
            o["dhcp.ip.relay"] = ip4_net(c->dhcp_giaddr);
            o["dhcp.hw.mac_addr"] = mac(c->dhcp_chaddr);
            // Zero stands for an option that was not in the packet, so the key is left out, as for
            // the lease time below.
            if (c->dhcp_msg_type)
                o["dhcp.option.dhcp"] = num(c->dhcp_msg_type);
            if (c->dhcp_lease_time)
                o["dhcp.option.ip_address_lease_time"] = num(c->dhcp_lease_time);
        }
        // The "#1" keys are held against the second Ethernet header tshark reports, the one inside
        // the VXLAN payload.
        if (c->inner_valid) {
            o["vxlan.vni"] = num(c->seg);
            o["eth.dst#1"] = mac(c->encap_dst_mac);
            o["eth.src#1"] = mac(c->encap_src_mac);
        }
    }
    // The packet pointer is read from the context, so the packet must be released before the
    // context is.
    if (c->platform_pkt)
        qk_platform_free_packet(c->platform_pkt);
    qk_free_packet(c);
    return o;
}

bool is_number(const std::string &s)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    strtoull(s.c_str(), &end, 0);
    return *end == '\0';
}

// "0x0800" equals "2048" here. When either side is not a number the text is compared without
// regard to case, so the hex digits of a MAC or IPv6 address may differ in case.
bool same(const std::string &a, const std::string &b)
{
    if (is_number(a) && is_number(b))
        return strtoull(a.c_str(), nullptr, 0) == strtoull(b.c_str(), nullptr, 0);
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The innermost transport protocol tshark found under the IPv6 header.
std::string ipv6_final_proto(const std::string &protocols)
{
    // The first name in this list that occurs decides, not the last protocol in the string. With
    // none found the result is empty, which matches a later fragment, for which decode leaves
    // final.proto out.
    for (auto [name, number] : {std::pair{":tcp", "6"}, {":udp", "17"}, {":icmpv6", "58"}, {":esp", "50"}})
        if (protocols.find(name) != std::string::npos)
            return number;
    return "";
}

TEST(PipelineTshark, DecodedFieldsEqualTsharks)
{
    std::string why;
    if (!have_tools(&why))
        GTEST_SKIP() << why;
    // The process id keeps runs at the same time out of each other's directory.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pipeline-tshark-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string pcap = (dir / "frames.pcap").string();
    int st = 0;
    run_capture(std::string("/usr/bin/python3 ") + PIPELINE_GEN_FRAMES + " '" + pcap + "' >/dev/null 2>&1", &st);
    ASSERT_EQ(st, 0) << "scapy could not write the frames";
    std::vector<std::vector<uint8_t>> fs = read_pcap(pcap);
    std::vector<tshark_row> rows = run_tshark(pcap);
    // Both readers have finished with the file, and removing it before the assertions means a
    // failure there leaves no directory behind.
    std::filesystem::remove_all(dir);
    ASSERT_GE(fs.size(), 25u);
    // Frames and rows are matched by index alone, so a difference in number would compare
    // unrelated frames.
    ASSERT_EQ(rows.size(), fs.size());

    doubles::pipeline_up();
    qk_sched_port &port = doubles::add_port(50, 1, 1);  // a trunk
    size_t compared = 0;
    for (size_t i = 0; i < fs.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i + 1) + ": " +
                     (rows[i]["frame.protocols"].empty() ? "" : rows[i]["frame.protocols"][0]));
        std::string err;
        std::map<std::string, std::string> ours = decode(fs[i], &port, &err);
        ASSERT_TRUE(err.empty()) << err;
        tshark_row &t = rows[i];
        std::string protocols = t["frame.protocols"].empty() ? "" : t["frame.protocols"][0];

        // The encapsulation: Ethernet II, LLC, or SNAP (with the system's OUI).
        bool llc = protocols.find(":llc") != std::string::npos;
        // The codes expected from the parser: "1" for Ethernet II, "2" for plain LLC, "3" for SNAP
        // and "4" for SNAP under ORVALIS_OUI. A DSAP of 0xaa is what separates SNAP from plain
        // LLC.
        if (!llc) {
            EXPECT_EQ(ours["encap"], "1");
        } else if (!t["llc.dsap"].empty() && same(t["llc.dsap"][0], "0xaa")) {
            EXPECT_EQ(ours["encap"], t["llc.oui"].empty() || !same(t["llc.oui"][0], num(ORVALIS_OUI)) ? "3" : "4");
        } else {
            EXPECT_EQ(ours["encap"], "2");
        }

        // Our decoders read the outer headers; tshark goes on into the frame
        // inside a VXLAN payload and the datagram an ICMP error quotes.
        std::set<std::string> outer;
        {
            std::string head = protocols;
            // Cuts after the nesting protocol's name and drops the colon behind it:
            // "eth:ethertype:ip:udp:vxlan:eth:ethertype:ip" becomes "eth:ethertype:ip:udp:vxlan".
            // A string that ends in ":icmp" has nothing nested and stays whole.
            for (const char *nest : {":vxlan:", ":icmp:", ":icmpv6:"}) {
                size_t at = head.find(nest);
                if (at != std::string::npos)
                    head = head.substr(0, at + strlen(nest) - 1);
            }
            std::istringstream ps(head);
            std::string p;
            while (std::getline(ps, p, ':'))
                outer.insert(p);
        }
        for (const char *f : kFields) {
            std::string name = f;
            if (name == "frame.protocols" || name == "llc.dsap")
                continue;
            // A field takes part only if its prefix is an outer protocol: "tcp.flags" needs "tcp"
            // in the set, so a TCP header found only inside a VXLAN payload is not held against
            // the decoder.
            if (!outer.count(name.substr(0, name.find('.'))))
                continue;
            // tshark lists occurrences from the outside in, so the first belongs to the outer
            // header.
            const std::vector<std::string> &tv = t[name];
            std::string theirs = tv.empty() ? "" : tv[0];
            // Under LLC the Ethernet type/length field is not a type.
            if (name == "eth.type" && llc)
                continue;
            // A known OUI's protocol id has a field of its own in tshark.
            if (name == "llc.pid" && theirs.empty() && ours.count(name))
                continue;
            std::string mine = ours.count(name) ? ours[name] : "";
            EXPECT_TRUE(same(mine, theirs) || (mine.empty() && theirs.empty()))
                << name << ": ours '" << mine << "' tshark '" << theirs << "'";
            // Counts only values tshark reported. Pairs that agree because both are empty must not
            // help to reach the minimum after the loop.
            compared += !theirs.empty();
        }
        // Nothing decoded from a header tshark did not find there.
        for (const auto &[name, value] : ours) {
            // Skips "encap", which has no dot, the computed final.proto, and the eth keys, which
            // have checks of their own.
            size_t dot = name.find('.');
            std::string proto = name.substr(0, dot);
            if (dot == std::string::npos || proto == "final" || proto == "eth")
                continue;
            EXPECT_TRUE(outer.count(proto)) << name << " '" << value << "' decoded, tshark found no " << proto;
        }
        for (const char *f : {"eth.dst", "eth.src"}) {
            const std::vector<std::string> &tv = t[f];
            std::string key = std::string(f) + "#1";
            // Without VXLAN the expected value is empty, so an inner address decoded from any
            // other frame fails here.
            std::string theirs = tv.size() > 1 && protocols.find("vxlan") != std::string::npos ? tv[1] : "";
            std::string mine = ours.count(key) ? ours[key] : "";
            EXPECT_TRUE(same(mine, theirs) || (mine.empty() && theirs.empty()))
                << key << ": ours '" << mine << "' tshark '" << theirs << "'";
        }
        if (protocols.find(":ipv6") != std::string::npos) {
            EXPECT_EQ(ours["final.proto"], ipv6_final_proto(protocols));
        }
    }
    // Keeps the test from passing on frames for which tshark reported next to nothing.
    EXPECT_GT(compared, 250u);
    printf("fields compared: %zu over %zu frames\n", compared, fs.size());
    doubles::pipeline_down();
}

}  // namespace
