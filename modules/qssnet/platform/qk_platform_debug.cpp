// Debug printing and fixed platform answers.
#include "platform/qk_platform_debug.h"

#include <cstdio>
#include <cstring>

#include "platform/qk_proc.h"
#include "qk_mactext.h"
#include "vmk/vmk.h"
#include "vmk/vmk_proc.h"

// Turns packets and raw bytes into warning lines of the host log, and answers some platform
// questions with constants. The packet printers build on each other: the MAC header printer ends
// in printk_platform_packet, which limits the length and hands the mapped bytes to hexprint. The
// proc functions keep the host's file object in the caller's entry, where destroy finds what
// create stored.
static constexpr uint32_t QK_ETH_HEADER_LEN = 14;

void hexprint(const uint8_t *data, uint16_t length, int indent, int gap)
{
    if (data == NULL || length == 0)
        return;
    // These limits keep the line within its buffer: 10 blanks, 6 for offset and colon, 10 blanks
    // and 47 for the bytes make 73 characters of 77. A negative indent or gap prints no blanks.
    if (indent > QK_HEXPRINT_MAX_SPACE)
        indent = QK_HEXPRINT_MAX_SPACE;
    if (gap > QK_HEXPRINT_MAX_SPACE)
        gap = QK_HEXPRINT_MAX_SPACE;
    // indent + "%05d" + ':' + gap + 16 * "xx " + terminator
    char line[QK_HEXPRINT_MAX_SPACE * 2 + 8 + QK_HEXPRINT_LINE * 3 + 1];
    // The offset is wider than length on purpose: for 65535 bytes it ends at 65536, which 16 bits
    // would wrap to 0, and the loop would never finish.
    for (uint32_t off = 0; off < length; off += QK_HEXPRINT_LINE) {
        int n = 0;
        for (int i = 0; i < indent; i++)
            line[n++] = ' ';
        n += snprintf(line + n, sizeof(line) - (size_t)n, "%05d:", (int)off);
        for (int i = 0; i < gap; i++)
            line[n++] = ' ';
        // The last line may be short: 20 bytes give 16 at 00000 and 4 at 00016.
        for (uint32_t i = off; i < length && i < off + QK_HEXPRINT_LINE; i++)
            n += snprintf(line + n, sizeof(line) - (size_t)n, i == off ? "%02x" : " %02x", data[i]);
        line[n] = '\0';
        vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "%s \n", line);
    }
}

int check_platform_packet(qk_platform_pkt_t pkt)
{
    uint32_t len = vmk_PktFrameLenGet(pkt);
    if (len > QK_PLATFORM_PKT_SANE_LEN) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "Pkt sanity: data_len %08x > %08x\n\n", (unsigned)len,
                       (unsigned)QK_PLATFORM_PKT_SANE_LEN);
        return 1;
    }
    return 0;
}

void printk_platform_packet(qk_platform_pkt_t pkt, uint32_t max, uint32_t flags)
{
    if (pkt == NULL) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "BUG: printk_platform_packet(NULL)\n\n");
        return;
    }
    // The result is ignored, so an oversized frame is reported and still dumped.
    check_platform_packet(pkt);
    uint32_t len = vmk_PktFrameLenGet(pkt);
    if (flags & 1)
        vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "Pkt     %p       len %8d buflen  %8d\n\n", (void *)pkt, (int)len,
                       (int)qk_platform_packet_buffer_length(pkt));
    // Only the mapped bytes are addressable.
    uint32_t n = len < max ? len : max;
    uint32_t mapped = vmk_PktFrameMappedLenGet(pkt);
    if (n > mapped)
        n = mapped;
    // hexprint takes a 16-bit length; without this limit 65536 would be cast to 0 and nothing
    // printed.
    if (n > 0xFFFF)
        n = 0xFFFF;
    hexprint(vmk_PktFrameMappedPointerGet(pkt), (uint16_t)n, 4, 1);
}

void printk_platform_packet_list(qk_platform_pkt_t pkt, uint32_t max, uint32_t flags)
{
    if (pkt == NULL) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "BUG: printk_platform_packet_list(NULL)\n\n");
        return;
    }
    printk_platform_packet(pkt, max, flags);
}

void printk_platform_packet_mac_header(qk_platform_pkt_t pkt, uint32_t max, uint32_t flags)
{
    if (pkt == NULL) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "BUG: printk_platform_packet_mac_header(NULL)\n\n");
        return;
    }
    uint32_t len = vmk_PktFrameLenGet(pkt);
    uint8_t h[QK_ETH_HEADER_LEN];
    // The header is copied out because fewer than 14 bytes may be mapped; a failed copy is
    // reported like a short frame.
    if (len < QK_ETH_HEADER_LEN || vmk_PktCopyBytesOut(h, sizeof(h), 0, pkt) != VMK_OK) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "Pkt %p length %d too small\n\n", (void *)pkt, (int)len);
        return;
    }
    vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING,
                   "Pkt %p   DA %s  SA %s  type %04x\n\n",
                   (void *)pkt, qk_mac_str(h).s, qk_mac_str(h + 6).s,
                   (unsigned)((h[12] << 8) | h[13]));
    printk_platform_packet(pkt, max, flags);
}

void printk_platform_device(...)
{
    vmk_LogNoLevel(VMK_LOG_URGENCY_WARNING, "Nothing dumped here yet\n\n");
}

uint32_t qk_platform_cpu_sockets(void)
{
    return 1;
}

uint64_t qk_platform_physical_memory(void)
{
    return 0;
}

uint32_t qk_platform_proc_entry_size(void)
{
    return sizeof(hsw_proc_file *);
}

int qk_platform_create_proc(qk_proc_entry_t *entry)
{
    if (!entry || entry->is_dir || entry->parent)
        return 0;
    hsw_proc_file *f = hsw_proc_register(hsw_module_current_id(), "/proc/qssnet", entry->read, entry->write,
                                         entry->data);
    if (!f)
        return -1;
    // Stores the pointer itself, not the object, in as many bytes as qk_platform_proc_entry_size
    // reports.
    memcpy(entry->host, &f, sizeof f);
    return 0;
}

int qk_platform_destroy_proc(qk_proc_entry_t *entry)
{
    if (!entry || entry->is_dir || entry->parent)
        return 0;
    hsw_proc_file *f = nullptr;
    memcpy(&f, entry->host, sizeof f);
    hsw_proc_unregister(f);
    // Leaves no stale pointer to the unregistered file in the entry.
    memset(entry->host, 0, sizeof f);
    return 0;
}

int qk_platform_start_kernel_thread(...)
{
    return 0;
}

int qk_platform_start_user_process(...)
{
    return 0;
}

int qk_platform_check_user_pointer(uint32_t user_address, uint32_t length, uint32_t mode)
{
    (void)user_address;
    (void)length;
    (void)mode;
    return 0;
}
