// Host facts (memory, CPU packages and cores, NIC names) and the management
// address, from the host library and the host's own commands.
#include "core/dpa_hostinfo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpa_call.h"
#include "core/dpa_debug.h"
#include "core/dpa_hostcmd.h"
#include "dvs_misc.h"
#include "qk_log.h"
#include "uw/host_root.h"
#include "core/dpa_log.h"

namespace {

// awk's match of the pattern "Nic.Name.string" ('.' is any character).
bool dpa_match_nic_name(const std::string &line)
{
    static const char pat[] = "Nic.Name.string";
    size_t n = sizeof pat - 1;
    for (size_t i = 0; i + n <= line.size(); i++) {
        size_t k = 0;
        while (k < n && (pat[k] == '.' || pat[k] == line[i + k]))
            k++;
        if (k == n)
            return true;
    }
    return false;
}

// The whole output of a host command, "" when it cannot run.
std::string dpa_command_output(const char *const argv[])
{
    dpa_hostcmd_t cmd;
    std::string out;
    if (dpa_hostcmd_open(&cmd, argv) != 0)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, cmd.out)) > 0)
        out.append(buf, n);
    dpa_hostcmd_close(&cmd);
    return out;
}

// Calls fn for each line of text (without its newline).
template <typename F>
void dpa_each_line(const std::string &text, F fn)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        fn(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

// The NIC-name list: the second '='-separated field of each line that
// matches, one per line.
std::string dpa_nic_name_list(void)
{
    static const char *const argv[] = {"esxcli", "--formatter=keyvalue", "network", "nic", "list", nullptr};
    std::string names;
    dpa_each_line(dpa_command_output(argv), [&](const std::string &line) {
        if (!dpa_match_nic_name(line))
            return;
        size_t a = line.find('=');
        if (a != std::string::npos) {
            size_t b = line.find('=', a + 1);
            names += line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        }
        names += '\n';
    });
    return names;
}

// The management-address command: the last blank-separated field of each
// line, one per line.
std::string dpa_host_ip_list(void)
{
    static const char *const argv[] = {"esxcfg-advcfg", "-g", "/Misc/HostIPAddr", nullptr};
    std::string fields;
    dpa_each_line(dpa_command_output(argv), [&](const std::string &line) {
        size_t end = line.find_last_not_of(" \t");
        if (end != std::string::npos) {
            size_t start = line.find_last_of(" \t", end);
            start = start == std::string::npos ? 0 : start + 1;
            fields += line.substr(start, end - start + 1);
        }
        fields += '\n';
    });
    return fields;
}

uint32_t dpa_set_system_info(uint32_t key, uint64_t value)
{
    return qk_dpa_call_indirect_simple(QK_OP_SET_CARD_SYSTEM_INFO, key, QK_DPA_FLAG_IN, &value, sizeof value);
}

}  // namespace

int dpa_platform_init(void)
{
    uint64_t mem = 0;
    uint32_t sockets = 0, cores = 0;
    if (DVSMisc_GetMemorySize(&mem) != 0)
        PLF_LOG(QKDEBUG_ERROR, "PLFMESX_VMW_ERR %s: Cannot get system memory\n", __func__);
    if (DVSMisc_GetCpuPackages(&sockets) != 0)
        PLF_LOG(QKDEBUG_ERROR, "PLFMESX_VMW_ERR %s: Cannot get CPU sockets\n", __func__);
    if (DVSMisc_GetCpuCores(&cores) != 0)
        PLF_LOG(QKDEBUG_ERROR, "PLFMESX_VMW_ERR %s: Cannot get CPU cores\n", __func__);
    PLF_LOG(QKDEBUG_INFO, "%s: Number of cores[%d] sockets[%d] mem[%lld]\n", __func__, (int)cores, (int)sockets,
            (long long)mem);

    if (dpa_set_system_info(QK_CARD_INFO_CORES, cores) != 0)
        PLF_LOG(QKDEBUG_ERROR, "PLFMESX_VMW_ERR %s: Failed setting card param QK_CARD_INFO_CORES\n", __func__);
    if (dpa_set_system_info(QK_CARD_INFO_SOCKETS, sockets) != 0)
        PLF_LOG(QKDEBUG_ERROR, "PLFMESX_VMW_ERR %s: Failed setting card param QK_CARD_INFO_SOCKETS\n", __func__);
    if (dpa_set_system_info(QK_CARD_INFO_MEMORY, mem) != 0)
        PLF_LOG(QKDEBUG_ERROR, "PLFMESX_VMW_ERR %s: Failed setting card param QK_CARD_INFO_MEMORY\n", __func__);

    std::string list = dpa_nic_name_list();
    FILE *in = list.empty() ? nullptr : fmemopen(list.data(), list.size(), "r");
    uint32_t count = 0;
    char name[DPA_PNIC_NAME_LEN];
    while (in && count < DPA_MAX_PNICS) {
        memset(name, 0, sizeof name);
        if (!fgets(name, sizeof name, in))
            break;
        name[strcspn(name, "\n")] = '\0';
        if (qk_dpa_call_indirect_simple(QK_OP_SET_PORT_PNIC_NAME, count, QK_DPA_FLAG_IN, name, sizeof name) != 0)
            PLF_LOG(QKDEBUG_ERROR, "PLFMESX_VMW_ERR %s: Failed setting card nic names QK_CARD_INFO_MEMORY\n",
                    __func__);
        qk_print("NIC init complete %s", name);
        count++;
    }
    if (in)
        fclose(in);
    if (qk_dpa_call_indirect_simple(QK_OP_SET_PORT_PNIC_COUNT, 0, QK_DPA_FLAG_IN, &count, sizeof count) != 0)
        PLF_LOG(QKDEBUG_ERROR, "PLFMESX_VMW_ERR %s: Failed setting card nic count QK_CARD_INFO_MEMORY\n", __func__);
    return 0;
}

uint32_t conv_ip_address(const char *text)
{
    uint32_t addr = 0;
    if (!text || !*text)
        return 0;
    std::string s(text);
    size_t pos = 0;
    while (true) {
        size_t dot = s.find('.', pos);
        std::string part = s.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        addr = addr * 256 + (uint32_t)strtoul(part.c_str(), nullptr, 0);
        if (dot == std::string::npos)
            break;
        pos = dot + 1;
    }
    return addr;
}

int qk_dpa_platform_get_management_ip(uint32_t *out)
{
    if (!out)
        return 1;
    std::string lines = dpa_host_ip_list();
    char text[19] = "";
    FILE *in = lines.empty() ? nullptr : fmemopen(lines.data(), lines.size(), "r");
    char buf[19];
    while (in && fgets(buf, sizeof buf, in)) {
        PLF_LOG(QKDEBUG_DEBUG, "value of %s ", buf);
        memcpy(text, buf, sizeof text);
    }
    if (in)
        fclose(in);
    text[strcspn(text, "\n")] = '\0';
    uint32_t addr = htonl(conv_ip_address(text));
    qk_dpa_call_indirect_simple(QK_OP_SET_CARD_MANAGEMENT_IP, 0, QK_DPA_FLAG_IN, &addr, sizeof addr);
    *out = addr;
    return 0;
}

int qk_port_get_drv_settings(uint32_t ltl, void *out)
{
    if (ltl < 18 || ltl > 49 || !out)
        return 1;
    uint8_t info[QK_PORT_INFO_SIZE] = {};
    if (qk_dpa_call_indirect_simple(QK_OP_GET_PORT_INFO, ltl, QK_DPA_FLAG_OUT, info, sizeof info) != 0) {
        PLF_LOG(QKDEBUG_ERROR, "PLFMESX_INTERNAL_ERR %s: Could not get porty entry for ltl %u \n", __func__, ltl);
        return 1;
    }
    char dir[128] = {};
    uint32_t count = sizeof dir;
    if (qk_dpa_call_indirect1(QK_OP_GET_DEVICE_PATH, 0, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, dir, 0, &count) != 0) {
        PLF_LOG(QKDEBUG_ERROR,
                "PLFMESX_INTERNAL_ERR %s: failed to get the device path from                         "
                "dpa_qk_get_device_path \n",
                __func__);
        return 1;
    }
    dir[sizeof dir - 1] = '\0';
    char name[QK_PORT_INFO_HOST_NAME_LEN + 1] = {};
    memcpy(name, info + QK_PORT_INFO_HOST_NAME_OFFSET, QK_PORT_INFO_HOST_NAME_LEN);
    char path[128];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    PLF_LOG(QKDEBUG_DEBUG, "%s: device_path - %s \n", __func__, path);
    // The device directory is a host path: it lies under the host root.
    std::string real = hsw_host_path(path);
    int fd = real.empty() ? -1 : open(real.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        PLF_LOG(QKDEBUG_ERROR, "PLFMESX_INTERNAL_ERR %s: open error, errno set to %d\n", __func__,
                real.empty() ? EINVAL : errno);
        return 1;
    }
    uint32_t cmd = DPA_ETHTOOL_GDRVINFO;
    memcpy(out, &cmd, sizeof cmd);
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    memcpy(ifr.ifr_name, path, strnlen(path, IFNAMSIZ - 1));
    ifr.ifr_data = (char *)out;
    int rc = ioctl(fd, DPA_SIOCETHTOOL, &ifr);
    if (rc != 0)
        PLF_LOG(QKDEBUG_ERROR, "PLFMESX_INTERNAL_ERR %s: ETHTOOL_GSET failed, errno set to %d\n", __func__, errno);
    close(fd);
    return rc == 0 ? 0 : 1;
}
