// One port or one profile in depth: the daemon's port-profile record, the
// bring-up of error-disabled ports, the side-by-side consistency dump of a
// port's three setting copies, and a port's QoS queue counters.
#include "qk_cmd_port_diag.h"

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <hsw/qk_dpa_indirect.h>

#include "bitset.h"
#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_helpers.h"
#include "if_name.h"
#include "qk_cmd_pc_print.h"
#include "qk_cmd_port_info.h"
#include "qk_cmd_port_print.h"
#include "qk_hswcmd_indirect.h"
#include "qk_byteorder.h"

namespace {

// Answers port commands by querying the daemon and the data path and printing the replies as text.
// Profile data comes through api_call; port records, counters and the bring-up go through the data
// path calls with an LTL as key, and a copy selector is ORed into that key where one of the three
// setting copies is wanted. The handlers that take text parse their number before they make a
// call, so a bad argument changes nothing. No state is kept here between commands.
enum : uint16_t {
    OP_GET_BD_INFO = 48,
    OP_GET_QOS_QSTATS = 464,
    OP_GET_NEXT_HWBD = 619,
    OP_GET_QOS_QUEUE_POLICYID = 722,
    OP_ERR_DISABLE_PORT_UP = 990,
};
enum : uint16_t {
    API_GET_NEXT_ATTACH_PORT = 7,
    API_GET_PORT_PROF_INFO = 8,
};

constexpr uint32_t ARGS_SIZE = 240;
// The default key of qk_port_errdisable_up, which later compares against it to tell a bring-up of
// one port from the general one.
constexpr uint32_t ALL_PORTS = 0xffffffffu;
constexpr uint32_t NAME_SIZE = 80;
constexpr uint8_t CAP_VXLAN = 0x04, CAP_L3_SERVICE = 0x08;
constexpr uint32_t ATTACH_PAGE_LTLS = 20;
constexpr uint32_t QOS_CLASSES = 3072;
// All ones is -1 seen as unsigned. policy_id hands back the call's return value itself, so this
// one value has to mean that there is no policy.
constexpr uint32_t NO_POLICY = 0xffffffffu;
constexpr uint32_t BD_INFO_SIZE = 180;

// The daemon's profile record (command-API operation 8).
struct qk_port_prof_rec {
    // Set by the caller before the fetch: the key argument of that call is 0, so the wanted id
    // travels only in the record.
    uint32_t pp_id;
    char name[NAME_SIZE];
    uint32_t port_cnt;
    uint8_t admin_state;
    uint8_t mode;
    uint8_t chan_mode;
    uint8_t capability;
    uint32_t mtu;
    uint16_t access_vlan;
    uint16_t native_vlan;
    // Must stay directly in front of vlan_bits, because the pair is read as one bitset starting at
    // this word when the allowed VLANs are printed.
    uint32_t vlan_size;  // 512
    uint8_t vlan_bits[512];
    char ipacl_in[NAME_SIZE], ipacl_out[NAME_SIZE];
    char macacl_in[NAME_SIZE], macacl_out[NAME_SIZE];
    char mon_in[NAME_SIZE], mon_out[NAME_SIZE];
    uint8_t cap_block[70];
    // Brings 1096 + 70 = 1166 bytes up to 1168, a multiple of the record's 4-byte alignment.
    uint8_t pad[2];
};
// The record is exchanged as raw bytes, so a field that changes size must stop the build here
// rather than shift the fields behind it.
static_assert(sizeof(qk_port_prof_rec) == 1168);
static_assert(offsetof(qk_port_prof_rec, vlan_size) == 100);

// One page of a profile's attached ports (command-API operation 7).
struct qk_attach_page {
    uint32_t cursor;
    uint32_t ltl[ATTACH_PAGE_LTLS];
};
static_assert(sizeof(qk_attach_page) == 84);

// A port's QoS counters of one class (operation 464).
struct qk_qos_qstats {
    uint32_t class_index;
    // Keeps the 64-bit counters at offset 8 even where they are aligned to only 4 bytes: 8 + 6 * 8
    // = 56.
    uint32_t pad;
    uint64_t pkts_in, pkts_out, bytes_in, bytes_out, tail_drop_pkts, tail_drop_bytes;
};
static_assert(sizeof(qk_qos_qstats) == 56);

// Totals of one class over a channel's members. The initialisers make each new object start at
// zero, which the additions in the member loop rely on.
struct qk_qos_sum {
    uint64_t pkts_in = 0, pkts_out = 0, bytes_in = 0, bytes_out = 0, tail_drop_pkts = 0, tail_drop_bytes = 0;
};

// Sends one element of len bytes and returns the status, where the callers take 0 as success.
// count is a local because the call wants its address; its value afterwards is dropped.
uint32_t api_call(uint16_t op, uint32_t key, void *buf, uint32_t len)
{
    uint32_t count = 1;
    return qk_hswcmd_call_indirect1(op, key, QK_DPA_FLAG_OUT, buf, len, &count);
}

// The first word of an argument text (at most 239 characters), or null.
char *first_word(const char *args, char *buf)
{
    snprintf(buf, ARGS_SIZE, "%s", args);
    char *save = nullptr;
    // The result points into buf, where strtok_r has put a zero behind the word, so the caller's
    // array must live as long as the word is used. args itself is not modified.
    return strtok_r(buf, " \n", &save);
}

const char *mode_name(uint8_t m)
{
    static const char *const names[] = {"ACCESS", "TRUNK", "PVLAN-PROM", "PVLAN-HOST"};
    // The range test comes before the table read, so an unexpected byte such as 7 gives NONE
    // instead of a read past the four names.
    return m <= 3 ? names[m] : "NONE";
}

const char *type_name(uint8_t t)
{
    static const char *const names[] = {"NONE", "PHYS", "VIRT", "CHAN"};
    return t >= 1 && t <= 3 ? names[t] : "NONE";
}

const char *state_name(uint8_t s)
{
    static const char *const names[] = {"INVL", "UP", "DOWN"};
    return s <= 2 ? names[s] : "NONE";
}

// The state of the port (with its copy selector) on a VLAN: 0 when not
// forwarding or not known.
uint8_t cbl_state(uint32_t key, uint16_t vlan)
{
    qk_port_cbl_rec rec;
    memset(&rec, 0, sizeof rec);
    rec.vlan = vlan;
    return dpa_qk_get_port_cbl_state(key, &rec) == 0 ? rec.state : 0;
}

// Leaves an empty string when if_index is 0, so callers can print the name without a test. size
// must be at least 1, as the zero is written first.
void cpm_port(const qk_cmd_port_info_t *p, char *name, size_t size)
{
    name[0] = '\0';
    if (p->if_index != 0)
        snprintf_if_index_short(name, size, (if_index_t)p->if_index);
}

bool qstats(uint32_t ltl, uint32_t cls, qk_qos_qstats *s)
{
    // The callers reuse one buffer for up to 3072 classes, so clearing it keeps the previous class
    // out of this one. The class goes in through the same record that brings the counters back,
    // hence both direction flags.
    memset(s, 0, sizeof *s);
    s->class_index = cls;
    return qk_port_call(OP_GET_QOS_QSTATS, ltl, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, s, sizeof *s) == 0;
}

uint32_t policy_id(uint32_t ltl)
{
    uint32_t count = 1;
    // The return value is the policy id and not a status, so callers compare it with NO_POLICY
    // instead of 0. The call carries a key and no buffer.
    return qk_dpa_call_indirect1(OP_GET_QOS_QUEUE_POLICYID, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, &count);
}

// Prints drops, then input, then output, each as packets before bytes. Six parameters share one
// type, so the compiler does not notice a swapped pair in a call.
void qstats_row(uint32_t cls, uint64_t tdp, uint64_t tdb, uint64_t pi, uint64_t bi, uint64_t po, uint64_t bo)
{
    hsw_rcli_printf("%4d %12llu %12llu %12llu %12llu %12llu %12llu\n", (int)cls, (unsigned long long)tdp,
                    (unsigned long long)tdb, (unsigned long long)pi, (unsigned long long)bi,
                    (unsigned long long)po, (unsigned long long)bo);
}

}  // namespace

// Fetches the profile once, prints it field by field and then pages through its ports. A missing
// argument returns 0 with no output; a bad number, a failed record allocation or a failed profile
// fetch returns -1. A failure while the ports are listed still ends in 0, as the profile itself
// has been printed.
int qk_port_profile_info(char *args)
{
    if (!args || !*args)
        return 0;
    char buf[ARGS_SIZE];
    char *w = first_word(args, buf);
    uint32_t pp_id;
    if (!qk_cmd_number(w, "profile id", 0, UINT32_MAX, &pp_id))
        return -1;
    std::unique_ptr<qk_port_prof_rec> prof(new (std::nothrow) qk_port_prof_rec);
    if (!prof) {
        hsw_rcli_printf("Memory allocation for prof failed\n");
        return -1;
    }
    std::unique_ptr<qk_attach_page> page(new (std::nothrow) qk_attach_page);
    if (!page) {
        hsw_rcli_printf("Memory allocation for attach_port failed\n");
        return -1;
    }
    memset(prof.get(), 0, sizeof *prof);
    memset(page.get(), 0, sizeof *page);
    prof->pp_id = pp_id;
    // Gives the bitmap's size, 512 bytes for 4096 bits, and has to follow the memset, which would
    // wipe it.
    prof->vlan_size = sizeof prof->vlan_bits;
    if (api_call(API_GET_PORT_PROF_INFO, 0, prof.get(), sizeof *prof) != 0) {
        hsw_rcli_printf("Profile not found\n");
        return -1;
    }
    qk_port_prof_rec &p = *prof;
    // A name that fills its 80 bytes has no zero of its own, and %s would run on into port_cnt.
    // The ACL and monitor names are closed in the same way before they are printed.
    p.name[NAME_SIZE - 1] = '\0';
    hsw_rcli_printf("Profile %s\n", p.name);
    hsw_rcli_printf("    Profile id - %d\n", (int)p.pp_id);
    hsw_rcli_printf("    Admin State - %s\n", p.admin_state ? "active" : "disabled");
    hsw_rcli_printf("    Port Mode - %s\n", p.mode ? "trunk" : "access");
    hsw_rcli_printf("    Access VLAN - %d\n", (int)p.access_vlan);
    hsw_rcli_printf("    Native VLAN - %d\n", (int)p.native_vlan);
    hsw_rcli_printf("    MTU - %d\n", (int)p.mtu);
    // This buffer is optional: without it the VLAN line is printed with an empty list and the
    // command goes on.
    std::unique_ptr<char[]> vlans(new (std::nothrow) char[4096]);
    if (vlans) {
        vlans[0] = '\0';
        int done = 0;
        bitset_snprintf(vlans.get(), 4096, reinterpret_cast<const bitset *>(&p.vlan_size), 1, &done);
    }
    hsw_rcli_printf("    Allowed VLANs - %s\n", vlans ? vlans.get() : "");
    p.ipacl_in[NAME_SIZE - 1] = p.ipacl_out[NAME_SIZE - 1] = '\0';
    p.macacl_in[NAME_SIZE - 1] = p.macacl_out[NAME_SIZE - 1] = '\0';
    p.mon_in[NAME_SIZE - 1] = p.mon_out[NAME_SIZE - 1] = '\0';
    hsw_rcli_printf("    IP ACL in - %s\n", p.ipacl_in);
    hsw_rcli_printf("    IP ACL out - %s\n", p.ipacl_out);
    hsw_rcli_printf("    MAC ACL in - %s\n", p.macacl_in);
    hsw_rcli_printf("    MAC ACL out - %s\n", p.macacl_out);
    hsw_rcli_printf("    NF mon in - %s\n", p.mon_in);
    hsw_rcli_printf("    NF mon out - %s\n", p.mon_out);
    // Byte 13 of cap_block decides whether the line appears, and the bits of capability then
    // choose the words. A capability of 0x0c prints both words, and 0 leaves the label alone.
    if (p.cap_block[13]) {
        hsw_rcli_printf("    Capability - ");
        if (p.capability & CAP_VXLAN)
            hsw_rcli_printf("VXLAN ");
        if (p.capability & CAP_L3_SERVICE)
            hsw_rcli_printf("L3-vservice ");
        hsw_rcli_printf("\n");
    }
    hsw_rcli_printf("    Port Count - %d\n", (int)p.port_cnt);
    if (p.port_cnt > 0) {
        hsw_rcli_printf("    Port List - ");
        // Makes one call per 20 ports of the count in the record: with port_cnt 45, asked runs
        // through 0, 20 and 40. The bound comes from that count, so empty pages cannot keep the
        // loop going.
        for (uint32_t asked = 0; asked < p.port_cnt; asked += ATTACH_PAGE_LTLS) {
            // Only the slots are cleared. page->cursor keeps what the last call left in it, and
            // wiping the whole page would lose that position.
            memset(page->ltl, 0, sizeof page->ltl);
            if (api_call(API_GET_NEXT_ATTACH_PORT, pp_id, page.get(), sizeof *page) != 0) {
                hsw_rcli_printf("hswcmd_qk_get_next_attach_port failed\n");
                break;
            }
            for (uint32_t ltl : page->ltl)
                if (ltl)
                    hsw_rcli_printf("%d ", (int)ltl);
            hsw_rcli_printf("\n");
        }
    }
    hsw_rcli_printf("\n");
    return 0;
}

int qk_port_errdisable_up(char *args)
{
    uint32_t ltl = ALL_PORTS;
    if (args && *args) {
        if (!qk_cmd_number(args, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ltl)) {
            hsw_rcli_printf("\n Invalid LTL\n");
            return -1;
        }
    }
    uint32_t count = 1;
    // One call does the bring-up, for the given port or with ALL_PORTS as the key. A single port's
    // record is read only after it, so the status printed is the one that follows the bring-up.
    if (qk_dpa_call_indirect1(OP_ERR_DISABLE_PORT_UP, ltl, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, &count) != 0) {
        // The message blames the LTL, so it is held back when none was given; the return is -1
        // either way.
        if (ltl != ALL_PORTS)
            hsw_rcli_printf("\n Invalid LTL\n");
        return -1;
    }
    qk_cmd_port_info_t p;
    if (ltl != ALL_PORTS && qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &p)) {
        hsw_rcli_printf("\n LTL   Port-status\n");
        hsw_rcli_printf("%5u    %8s\n", ltl, p.link_state == QK_PORT_STATE_UP ? "ENABLED" : "DISABLED");
    } else {
        hsw_rcli_printf("\nAll error disabled ports are up\n");
    }
    return 0;
}

// Reads the three copies before it prints a field, so a failed fetch leaves just a blank line and
// the status. The values are printed as real, priv, cpm, which is not the order in which they are
// fetched. With full set it ends after the named lines; otherwise it adds the CBL part and shows
// plain numbers.
int qk_cmd_dump_port_info(uint32_t ltl, bool full)
{
    hsw_rcli_printf("\n");
    qk_cmd_port_info_t priv, cpm, real;
    uint8_t raw[QK_PORT_INFO_SIZE];
    struct {
        uint32_t copy;
        qk_cmd_port_info_t *p;
    } copies[] = {{QK_PORT_COPY_SYSTEM, &priv}, {QK_PORT_COPY_CPM, &cpm}, {QK_PORT_COPY_RESOLVED, &real}};
    for (auto &c : copies) {
        // raw serves the three rounds in turn, and clearing it keeps the previous copy's bytes out
        // of this decode.
        memset(raw, 0, sizeof raw);
        // The selector is ORed in, so ltl has to be a bare port number with no copy bits of its
        // own.
        uint32_t st = qk_port_call(44, ltl | c.copy, QK_DPA_FLAG_OUT, raw, sizeof raw);
        if (st != 0)
            return (int)st;
        qk_port_info_decode(raw, c.p);
    }
    hsw_rcli_printf("LTL              : %d\n", (int)ltl);
    hsw_rcli_printf("if_index         : %d\n", (int)real.if_index);
    hsw_rcli_printf("vlan             : %d, %d, %d\n", real.native_vlan, priv.native_vlan, cpm.native_vlan);
    if (full) {
        hsw_rcli_printf("Port Mode        : %s, %s, %s\n", mode_name(real.mode), mode_name(priv.mode),
                        mode_name(cpm.mode));
        hsw_rcli_printf("Port Type        : %s, %s, %s\n", type_name(real.type), type_name(priv.type),
                        type_name(cpm.type));
        hsw_rcli_printf("Port State       : %s, %s, %s\n", state_name(real.link_state), state_name(priv.link_state),
                        state_name(cpm.link_state));
        hsw_rcli_printf("Port Admin State : %s, %s, %s\n", state_name(real.admin_state),
                        state_name(priv.admin_state), state_name(cpm.admin_state));
        return 0;
    }
    hsw_rcli_printf("CBL Access       :");
    if (real.mode == QK_PORT_MODE_TRUNK) {
        uint32_t hwbd = 0, next = 0;
        while (qk_port_call(OP_GET_NEXT_HWBD, hwbd, QK_DPA_FLAG_OUT, &next, sizeof next) == 0) {
            // Step on before the record is read, or the continue statements below would ask for
            // the same domain again without end.
            hwbd = next;
            uint8_t bd[BD_INFO_SIZE] = {};
            if (qk_port_call(OP_GET_BD_INFO, hwbd, QK_DPA_FLAG_OUT, bd, sizeof bd) != 0)
                continue;
            if (qk_get_le16(bd + 40) == 1)  // a segment
                continue;
            uint16_t vlan = qk_get_le16(bd + 4);
            hsw_rcli_printf("Vlan(%4d) : ", vlan);
            // A copy with state 0 is left out of the line: states 1, 1 and 0 print A(1) and P(1)
            // but no C.
            if (uint8_t a = cbl_state(ltl | QK_PORT_COPY_RESOLVED, vlan))
                hsw_rcli_printf("A(%d), ", a);
            if (uint8_t s = cbl_state(ltl | QK_PORT_COPY_SYSTEM, vlan))
                hsw_rcli_printf("P(%d), ", s);
            if (uint8_t c = cbl_state(ltl | QK_PORT_COPY_CPM, vlan))
                hsw_rcli_printf("C(%d)", c);
            hsw_rcli_printf("\n");
        }
    } else {
        // A port that is not a trunk shows its native VLAN alone, with the state already decoded
        // from each copy, so no further calls are needed.
        hsw_rcli_printf("Vlan(%d) : A(%d), P(%d), C(%d)\n", real.native_vlan, real.cbl_state, priv.cbl_state,
                        cpm.cbl_state);
    }
    hsw_rcli_printf("Port Mode        : %d, %d, %d\n", real.mode, priv.mode, cpm.mode);
    hsw_rcli_printf("Port Type        : %d, %d, %d\n", real.type, priv.type, cpm.type);
    hsw_rcli_printf("Port State       : %d, %d, %d\n", real.link_state, priv.link_state, cpm.link_state);
    hsw_rcli_printf("Port Admin State : %d, %d, %d\n", real.admin_state, priv.admin_state, cpm.admin_state);
    return 0;
}

// With an argument it dumps that port in the numeric form and turns a failed fetch into -1.
// Without one it walks the ports in the named form and ignores each dump's result, so an
// unreadable port does not end the walk.
int qk_cmd_ccheck_port(char *args)
{
    if (args && *args) {
        uint32_t ltl;
        if (!qk_cmd_number(args, "LTL", QK_CMD_LTL_MIN, QK_CMD_LTL_MAX, &ltl)) {
            hsw_rcli_printf("Invalid LTL\n");
            return -1;
        }
        return qk_cmd_dump_port_info(ltl, false) == 0 ? 0 : -1;
    }
    hsw_rcli_printf("Running consisteny checker on ports...\n");
    hsw_rcli_printf("inconsistencies are printed as (real, priv, cpm)\n");
    // The walk starts in front of LTL 0, and each LTL found becomes the point from which the next
    // one is sought.
    int32_t prev = -1;
    uint32_t ltl;
    while (qk_port_next(prev, &ltl)) {
        prev = (int32_t)ltl;
        qk_cmd_dump_port_info(ltl, true);
    }
    return 0;
}

// Each path returns 0, so a missing port, policy or allocation just ends the output. A plain port
// gets one heading and a row per class. For a channel, the member rows of a class come first and
// their total follows under the channel's own LTL.
int qk_show_qos_queue_stats_ltl(uint32_t ltl)
{
    qk_cmd_port_info_t port;
    if (!qk_port_fetch(ltl, QK_PORT_COPY_RESOLVED, &port))
        return 0;
    std::unique_ptr<qk_qos_qstats> rec(new (std::nothrow) qk_qos_qstats);
    if (!rec)
        return 0;
    char name[32];
    cpm_port(&port, name, sizeof name);
    if (!qk_port_is_channel(ltl)) {
        bool header = false;
        for (uint32_t cls = 0; cls < QOS_CLASSES; cls++) {
            if (!qstats(ltl, cls, rec.get()))
                continue;
            uint32_t policy = policy_id(ltl);
            if (policy == NO_POLICY)
                continue;
            // The heading waits for the first class that has both counters and a policy, so a port
            // without such a class prints nothing.
            if (!header) {
                hsw_rcli_printf("LTL:%d CPM Port:%s Policyid:%d\n", (int)ltl, name, (int)policy);
                header = true;
            }
            qk_qos_qstats &s = *rec;
            qstats_row(cls, s.tail_drop_pkts, s.tail_drop_bytes, s.pkts_in, s.bytes_in, s.pkts_out, s.bytes_out);
        }
        return 0;
    }
    uint32_t index = 0;
    if (dpa_qk_get_port_pc_entry_index(ltl, &index) != 0)
        return 0;
    // Read once from the channel's own LTL; the member headings below print this id too.
    uint32_t policy = policy_id(ltl);
    if (policy == NO_POLICY)
        return 0;
    std::unique_ptr<qk_pc_members> m(new (std::nothrow) qk_pc_members);
    if (!m)
        return 0;
    memset(m.get(), 0, sizeof *m);
    if (dpa_qk_get_channel_members(index, m.get()) != 0)
        return 0;
    for (uint32_t cls = 0; cls < QOS_CLASSES; cls++) {
        qk_qos_sum sum;
        bool any = false;
        for (uint32_t sg = 0; sg < QK_PC_SUB_GROUPS; sg++) {
            // Caps the count from the reply at the array width, so i stays within m->ltl[sg]
            // whatever the count says.
            uint32_t n = m->count[sg] < QK_PC_SG_MEMBERS ? m->count[sg] : QK_PC_SG_MEMBERS;
            for (uint32_t i = 0; i < n; i++) {
                uint32_t member = m->ltl[sg][i];
                if (!qstats(member, cls, rec.get()))
                    continue;
                qk_qos_qstats &s = *rec;
                any = true;
                sum.pkts_in += s.pkts_in;
                sum.pkts_out += s.pkts_out;
                sum.bytes_in += s.bytes_in;
                sum.bytes_out += s.bytes_out;
                sum.tail_drop_pkts += s.tail_drop_pkts;
                sum.tail_drop_bytes += s.tail_drop_bytes;
                qk_cmd_port_info_t mp;
                // The counters are already in the sum at this point, so a member without a
                // readable port record loses its own row but still counts in the channel's total.
                if (!qk_port_fetch(member, QK_PORT_COPY_RESOLVED, &mp))
                    continue;
                char mname[32];
                cpm_port(&mp, mname, sizeof mname);
                hsw_rcli_printf("LTL:%d CPM Port:%s Policyid: %d\n", (int)member, mname, (int)policy);
                qstats_row(cls, s.tail_drop_pkts, s.tail_drop_bytes, s.pkts_in, s.bytes_in, s.pkts_out,
                           s.bytes_out);
            }
        }
        // any tells a class for which no member gave counters, which prints nothing, from one
        // whose counters are zero, which prints a row of zeros.
        if (any) {
            hsw_rcli_printf("LTL:%d CPM Port:%s Policyid: %d\n", (int)ltl, name, (int)policy);
            qstats_row(cls, sum.tail_drop_pkts, sum.tail_drop_bytes, sum.pkts_in, sum.bytes_in, sum.pkts_out,
                       sum.bytes_out);
        }
    }
    return 0;
}
