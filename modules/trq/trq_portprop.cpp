// Port property handlers: poll, get and set of the port-scope keys. Most go
// to the data path's port-data hook under an operation code; the port
// status and the port-group id are answered here, the rest accepted.
#include <cstdio>
#include <cstring>

#include "trq_prop.h"

namespace trq {

namespace {

// Handlers in this unit return this for bad arguments and also when the port-data hook fails a
// get, so a caller cannot tell the two cases apart by the status.
constexpr VMK_ReturnStatus QVS_BAD_PARAM = 0xbad0007;

// Operation codes of the port-data hook.
enum : uint32_t {
    // The numbers are agreed with the hook, so they must not be renumbered; 13 is not used here.
    // VLAN has no set code because its set handler only logs, and statistics has no poll code
    // because its size is a constant.
    QVS_PD_IFINDEX_POLL = 0,
    QVS_PD_IFINDEX_GET = 1,
    QVS_PD_IFINDEX_SET = 2,
    QVS_PD_CONFIG_POLL = 3,
    QVS_PD_CONFIG_GET = 4,
    QVS_PD_CONFIG_SET = 5,
    QVS_PD_STATE_POLL = 6,
    QVS_PD_STATE_GET = 7,
    QVS_PD_STATE_SET = 8,
    QVS_PD_VLAN_POLL = 9,
    QVS_PD_VLAN_GET = 10,
    QVS_PD_STATS_GET = 11,
    QVS_PD_STATS_SET = 12,
    QVS_PD_DFW_POLL = 14,
    QVS_PD_DFW_GET = 15,
    QVS_PD_DFW_SET = 16,
};

// Status word every port starts with. A port that is down by admin also gets
// QVS_PORT_STATUS_BLOCKED, so it reads 3 | 4 = 7.
constexpr uint32_t QVS_PORT_STATUS_FLAGS = 3;
constexpr uint32_t QVS_PORT_STATUS_BLOCKED = 4;
// Layout of the status record: the 8-byte status word at 0, 8 zero bytes at 8, the 4-byte port id
// at 16, then 80 bytes of text from 20 to 99. QVS_PORT_STATUS_LEN has to cover all of it.
constexpr uint32_t QVS_PORT_STATUS_TEXT_OFF = 20;
constexpr uint32_t QVS_PORT_STATUS_TEXT_LEN = 80;
constexpr uint32_t QVS_ADMIN_DOWN = 2;

// A null key is logged as an empty string, because passing null to %s is undefined.
void qvs_log_get_set(const char *fn, uint32_t port, const char *key, uint32_t len, uint32_t flags)
{
    QKDVSPROP_DBG("%s(portId %d, name %s, len %d, flags 0x%x)", fn, (int)port, key ? key : "", (int)len, flags);
}

void qvs_log_poll(const char *fn, uint32_t port, const char *key)
{
    QKDVSPROP_DBG("%s(portId %d, name %s)", fn, (int)port, key ? key : "");
}

// A value copied in from the host with a terminator after its length, so
// that the data path never reads a text past it.
struct qvs_value_copy {
    // Null after construction means the heap had no room; each user has to test it before passing
    // it on. The destructor frees it, so the hook must not keep the pointer.
    char *buf = nullptr;
    explicit qvs_value_copy(const void *value, uint32_t len)
    {
        // The cast comes before the addition, so that a length of 4294967295 asks for 4294967296
        // bytes with a 64-bit size_t instead of wrapping round to 0.
        buf = static_cast<char *>(vmk_HeapAlloc(trqHeap, (size_t)len + 1));
        if (buf) {
            memcpy(buf, value, len);
            buf[len] = 0;
        }
    }
    ~qvs_value_copy()
    {
        if (buf)
            vmk_HeapFree(trqHeap, buf);
    }
    // Copying is forbidden because two objects holding the same buffer would both free it.
    qvs_value_copy(const qvs_value_copy &) = delete;
    qvs_value_copy &operator=(const qvs_value_copy &) = delete;
};

// --- Polls -----------------------------------------------------------------------

vmk_Bool qvs_poll_fixed(const char *fn, uint32_t port, const char *key, uint32_t *size, uint32_t n)
{
    // Answers from a constant without asking the data path. On VMK_FALSE the size is left
    // untouched.
    if (!size || !key)
        return VMK_FALSE;
    qvs_log_poll(fn, port, key);
    *size = n;
    return VMK_TRUE;
}

// Shared by the polls whose size the data path knows. blob decides whether a bad call is logged at
// all, and l1 then picks the level; the VLAN and ifindex polls pass false for both, so their bad
// calls are silent.
vmk_Bool qvs_poll_hook(const char *fn, uint32_t code, uint32_t port, const char *key, uint32_t *size,
                       bool blob, bool l1)
{
    if (!size || !key) {
        if (blob) {
            if (l1)
                QKDVSPROP_L1("PLFMESX_INV_PARAMS %s: Invalid Parameter received", fn);
            else
                QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s: Invalid Parameter received", fn);
        }
        return VMK_FALSE;
    }
    qvs_log_poll(fn, port, key);
    // A poll has no value buffer, so null goes in its place and the caller's size pointer is
    // handed straight to the hook. Any answer other than 0 becomes VMK_FALSE.
    return qvs_call_port_data_hook(code, port, nullptr, size) == 0 ? VMK_TRUE : VMK_FALSE;
}

// Reports the same length that the status get and set demand exactly, so a buffer sized from this
// poll is accepted by both.
vmk_Bool qvs_dvs_port_status_poll(void *, vmk_SwitchPortID port, const char *key, uint32_t *size)
{
    return qvs_poll_fixed("qvs_dvs_port_status_poll", port, key, size, QVS_PORT_STATUS_LEN);
}

vmk_Bool qvs_dvs_port_statistics_poll(void *, vmk_SwitchPortID port, const char *key, uint32_t *size)
{
    return qvs_poll_fixed("qvs_dvs_port_statistics_poll", port, key, size, QVS_PORT_STATISTICS_LEN);
}

vmk_Bool qvs_dvs_port_vlan_poll(void *, vmk_SwitchPortID port, const char *key, uint32_t *size)
{
    return qvs_poll_hook("qvs_dvs_port_vlan_poll", QVS_PD_VLAN_POLL, port, key, size, false, false);
}

vmk_Bool qvs_dvs_port_ifindex_poll(void *, vmk_SwitchPortID port, const char *key, uint32_t *size)
{
    return qvs_poll_hook("qvs_dvs_port_ifindex_poll", QVS_PD_IFINDEX_POLL, port, key, size, false, false);
}

// The configuration keys share their handlers: the VM ports' key serves
// virtual ports, the uplinks' key uplinks. A port polled, read or given a
// value under the other key is left alone, so that its text goes to its own
// key only.
static bool qvs_config_key_of_port(vmk_SwitchPortID port, const char *key)
{
    // Compares two yes/no answers: an uplink port with the uplink key gives true == true and
    // passes, as does a VM port with another key (false == false), while a mix of the two fails. A
    // null key passes on purpose, so that the shared handler behind it reports the bad call.
    return !key || (qvs_is_uplink(port) != 0) == (strcmp(key, QVS_PROP_UPLINK_CONFIG) == 0);
}

vmk_Bool qvs_dvs_port_config_poll(void *, vmk_SwitchPortID port, const char *key, uint32_t *size)
{
    // VMK_FALSE tells the host that this port has no value under this key, without a call to the
    // hook.
    if (!qvs_config_key_of_port(port, key))
        return VMK_FALSE;
    return qvs_poll_hook("qvs_dvs_port_config_poll", QVS_PD_CONFIG_POLL, port, key, size, true, false);
}

vmk_Bool qvs_dvs_port_state_poll(void *, vmk_SwitchPortID port, const char *key, uint32_t *size)
{
    return qvs_poll_hook("qvs_dvs_port_state_poll", QVS_PD_STATE_POLL, port, key, size, true, false);
}

vmk_Bool qvs_dvs_port_dfw_poll(void *, vmk_SwitchPortID port, const char *key, uint32_t *size)
{
    return qvs_poll_hook("qvs_dvs_port_dfw_poll", QVS_PD_DFW_POLL, port, key, size, true, true);
}

// The connect id is never offered for reading: the answer is always VMK_FALSE and the size is not
// written.
vmk_Bool qvs_dvs_port_connectid_poll(void *, vmk_SwitchPortID port, const char *key, uint32_t *)
{
    QKDVSPROP_DBG("%s: (portId %d, name %s)", "qvs_dvs_port_connectid_poll", (int)port, key ? key : "");
    return VMK_FALSE;
}

// Used by the show and port-group name keys, which can be set but report no value to read.
vmk_Bool qvs_dvs_port_poll_none(void *, vmk_SwitchPortID, const char *, uint32_t *)
{
    return VMK_FALSE;
}

// --- Gets ------------------------------------------------------------------------

// invalid: the message of a bad call (null when none), l1 its level.
VMK_ReturnStatus qvs_get_hook(const char *fn, uint32_t code, uint32_t port, const char *key, void *value,
                              uint32_t len, uint32_t flags, bool blob, const char *invalid, bool l1)
{
    // Only the blob keys insist on a length; for the others a zero length goes on to the hook,
    // which then decides.
    if (!value || !key || (blob && len == 0)) {
        // The message serves as the format string with fn as its only argument, so it must hold
        // exactly one %s.
        if (invalid) {
            if (l1)
                QKDVSPROP_L1(invalid, fn);
            else
                QKDVSPROP_ERR(invalid, fn);
        }
        return QVS_BAD_PARAM;
    }
    qvs_log_get_set(fn, port, key, len, flags);
    // The hook takes the length by pointer. It gets a local copy, so a length it changes is not
    // seen by the host, which learns only success or failure.
    uint32_t copy = len;
    return qvs_call_port_data_hook(code, port, value, &copy) == 0 ? VMK_OK : QVS_BAD_PARAM;
}

// The null message makes a bad call return QVS_BAD_PARAM without a log line; the statistics and
// ifindex gets do the same.
VMK_ReturnStatus qvs_dvs_port_vlan_get(void *, vmk_SwitchPortID port, const char *key, void *value, uint32_t len,
                                       uint32_t flags)
{
    return qvs_get_hook("qvs_dvs_port_vlan_get", QVS_PD_VLAN_GET, port, key, value, len, flags, false, nullptr,
                        false);
}

VMK_ReturnStatus qvs_dvs_port_statistics_get(void *, vmk_SwitchPortID port, const char *key, void *value,
                                             uint32_t len, uint32_t flags)
{
    return qvs_get_hook("qvs_dvs_port_statistics_get", QVS_PD_STATS_GET, port, key, value, len, flags, false,
                        nullptr, false);
}

VMK_ReturnStatus qvs_dvs_port_ifindex_get(void *, vmk_SwitchPortID port, const char *key, void *value,
                                          uint32_t len, uint32_t flags)
{
    return qvs_get_hook("qvs_dvs_port_ifindex_get", QVS_PD_IFINDEX_GET, port, key, value, len, flags, false,
                        nullptr, false);
}

VMK_ReturnStatus qvs_dvs_port_config_get(void *, vmk_SwitchPortID port, const char *key, void *value,
                                         uint32_t len, uint32_t flags)
{
    // A read under the other kind's key is an error here, whereas the set handler takes the same
    // mismatch as success.
    if (!qvs_config_key_of_port(port, key))
        return QVS_BAD_PARAM;
    return qvs_get_hook("qvs_dvs_port_config_get", QVS_PD_CONFIG_GET, port, key, value, len, flags, true,
                        "PLFMESX_INV_PARAMS %s: Invalid Parameter received", false);
}

VMK_ReturnStatus qvs_dvs_port_state_get(void *, vmk_SwitchPortID port, const char *key, void *value, uint32_t len,
                                        uint32_t flags)
{
    return qvs_get_hook("qvs_dvs_port_state_get", QVS_PD_STATE_GET, port, key, value, len, flags, true,
                        "PLFMESX_INV_PARMS %s: Invalid Parameter received", false);
}

VMK_ReturnStatus qvs_dvs_port_dfw_get(void *, vmk_SwitchPortID port, const char *key, void *value, uint32_t len,
                                      uint32_t flags)
{
    return qvs_get_hook("qvs_dvs_port_dfw_get", QVS_PD_DFW_GET, port, key, value, len, flags, true,
                        "PLFMESX_INV_PARMS %s: Invalid Parameter received", true);
}

// Goes with qvs_dvs_port_poll_none in the show and port-group name tables. It checks its pointers
// and reports success without writing to value.
VMK_ReturnStatus qvs_dvs_port_get_noop(void *, vmk_SwitchPortID, const char *key, void *value, uint32_t, uint32_t)
{
    return key && value ? VMK_OK : QVS_BAD_PARAM;
}

// Logs the request and reports success without writing to value; the matching poll never announces
// a size.
VMK_ReturnStatus qvs_dvs_port_connectid_get(void *, vmk_SwitchPortID port, const char *key, void *value,
                                            uint32_t len, uint32_t flags)
{
    if (!value || !key)
        return QVS_BAD_PARAM;
    QKDVSPROP_DBG("%s: (portId %d, name %s, len %d, flags 0x%x)", "qvs_dvs_port_connectid_get", (int)port, key,
                  (int)len, flags);
    return VMK_OK;
}

VMK_ReturnStatus qvs_dvs_port_status_get(void *, vmk_SwitchPortID port, const char *key, void *value, uint32_t len,
                                         uint32_t flags)
{
    // The length must match exactly, because the writes below go to fixed offsets with no further
    // bounds check.
    if (!value || !key || len != QVS_PORT_STATUS_LEN)
        return QVS_BAD_PARAM;
    qvs_log_get_set("qvs_dvs_port_status_get", port, key, len, flags);
    uint8_t *v = static_cast<uint8_t *>(value);
    uint64_t status = QVS_PORT_STATUS_FLAGS;
    uint64_t zero = 0;
    uint32_t id = port;
    // The fields are written with memcpy because value is an untyped pointer that need not be
    // aligned for 8-byte stores.
    memcpy(v + 8, &zero, 8);
    memcpy(v + 16, &id, 4);
    uint32_t admin = 0, other = 0;
    // This hook reports success with a nonzero answer, the reverse of the port-data hook, where 0
    // is success.
    if (qvs_call_port_status_hook(port, &admin, &other)) {
        char *text = reinterpret_cast<char *>(v + QVS_PORT_STATUS_TEXT_OFF);
        if (admin == QVS_ADMIN_DOWN) {
            status |= QVS_PORT_STATUS_BLOCKED;
            // The text takes 21 characters and a terminator, well within the 80 bytes of its
            // field; the bound keeps a longer message from running past the record.
            snprintf(text, QVS_PORT_STATUS_TEXT_LEN, "%s", "Port blocked by admin");
        } else {
            text[0] = 0;
        }
    }
    // The status word is stored last because the admin state above may still add the blocked bit.
    memcpy(v, &status, 8);
    return VMK_OK;
}

// --- Sets ------------------------------------------------------------------------

VMK_ReturnStatus qvs_dvs_port_ifindex_set(void *, vmk_SwitchPortID port, const char *key, const void *value,
                                          uint32_t len, uint32_t flags)
{
    const char *fn = "qvs_dvs_port_ifindex_set";
    if (!value || !key || len == 0) {
        QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s : Invalid Parameter received", fn);
        return QVS_BAD_PARAM;
    }
    qvs_log_get_set(fn, port, key, len, flags);
    // The size test runs first, since a length above INT32_MAX would turn negative in the cast.
    // Unlike the blob sets, this one refuses a text with no terminator instead of only logging it.
    if (len > INT32_MAX || qvs_check_string("port ifindex", static_cast<const char *>(value), (int32_t)len) != 0) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_WARN %s: Bad port ifindex for portID %d", fn, (int)port);
        return QVS_BAD_PARAM;
    }
    uint32_t copy = len;
    // The check above found a terminator inside the value, so no terminated copy is made. The
    // const_cast is there only because the hook serves gets and sets through one non-const
    // pointer.
    return qvs_call_port_data_hook(QVS_PD_IFINDEX_SET, port, const_cast<void *>(value), &copy) == 0 ? VMK_OK
                                                                                                   : QVS_BAD_PARAM;
}

// The blob sets: the value goes on (terminated after its length) even when
// it holds no terminator of its own; the data path's answer is not passed
// back.
VMK_ReturnStatus qvs_set_blob(const char *fn, uint32_t code, uint32_t port, const char *key, const void *value,
                              uint32_t len, uint32_t flags, const char *label, const char *invalid,
                              const char *bad, bool invalid_debug, bool l1)
{
    // invalid_debug takes precedence over l1 in choosing the level. Both messages are format
    // strings: invalid receives fn alone, bad receives fn and the port number, and a new caller
    // has to match that.
    if (!value || !key || len == 0) {
        if (invalid_debug)
            QKDVSPROP_DBG(invalid, fn);
        else if (l1)
            QKDVSPROP_L1(invalid, fn);
        else
            QKDVSPROP_ERR(invalid, fn);
        return QVS_BAD_PARAM;
    }
    qvs_log_get_set(fn, port, key, len, flags);
    // A failed check is only logged and the set carries on. A null label, as the configuration set
    // passes, names the value by its key in the check's message.
    if (len > INT32_MAX || qvs_check_string(label ? label : key, static_cast<const char *>(value), (int32_t)len) != 0) {
        if (l1)
            QKDVSPROP_L1(bad, fn, (int)port);
        else
            QKDVSPROP_DBG(bad, fn, (int)port);
    }
    // Made only after the null and zero-length checks, as the constructor reads the value at once.
    // The buffer is freed on both ways out below.
    qvs_value_copy copy(value, len);
    // Even here the host is told VMK_OK; the error line is the only sign that the value did not
    // reach the data path.
    if (!copy.buf) {
        QKDVSPROP_ERR("PLFMESX_NO_MEMORY %s: Could not copy %u bytes for portID %d", fn, len, (int)port);
        return VMK_OK;
    }
    // The length handed on is the host's own, without the added terminator: a 10-byte value goes
    // on as 10 although the buffer holds 11.
    uint32_t n = len;
    qvs_call_port_data_hook(code, port, copy.buf, &n);
    return VMK_OK;
}

VMK_ReturnStatus qvs_dvs_port_config_set(void *, vmk_SwitchPortID port, const char *key, const void *value,
                                         uint32_t len, uint32_t flags)
{
    // A value for the other kind of port is dropped but reported as success, so the host does not
    // see an error for a key that does not concern this port.
    if (!qvs_config_key_of_port(port, key))
        return VMK_OK;
    return qvs_set_blob("qvs_dvs_port_config_set", QVS_PD_CONFIG_SET, port, key, value, len, flags, nullptr,
                        "PLFMESX_INV_PARAMS %s: Invalid Parameter received", "%s: Bad port config for portID %d",
                        false, false);
}

// Both the bad-call and the bad-text messages go out at debug level for this key.
VMK_ReturnStatus qvs_dvs_port_state_set(void *, vmk_SwitchPortID port, const char *key, const void *value,
                                        uint32_t len, uint32_t flags)
{
    return qvs_set_blob("qvs_dvs_port_state_set", QVS_PD_STATE_SET, port, key, value, len, flags, "port state",
                        "%s : Invalid Parameter received", "%s: Bad port state for portID %d", true, false);
}

// Both messages go out at the L1 level for this key, as l1 is set and invalid_debug is not.
VMK_ReturnStatus qvs_dvs_port_dfw_set(void *, vmk_SwitchPortID port, const char *key, const void *value,
                                      uint32_t len, uint32_t flags)
{
    return qvs_set_blob("qvs_dvs_port_dfw_set", QVS_PD_DFW_SET, port, key, value, len, flags, "port dfw",
                        "%s : Invalid Parameter received", "%s: Bad port dfw for portID %d", false, true);
}

VMK_ReturnStatus qvs_dvs_port_statistics_set(void *, vmk_SwitchPortID port, const char *key, const void *value,
                                             uint32_t len, uint32_t flags)
{
    // A zero length is let through, unlike in the blob sets: the copy is then a single terminator
    // and the hook is told 0 bytes.
    if (!value || !key)
        return QVS_BAD_PARAM;
    qvs_log_get_set("qvs_dvs_port_statistics_set", port, key, len, flags);
    // The hook may read the whole record: it gets a copy it may not write back.
    qvs_value_copy copy(value, len);
    // Failures do reach the host for this key, both a failed copy and a refusal by the hook.
    if (!copy.buf)
        return QVS_BAD_PARAM;
    uint32_t n = len;
    return qvs_call_port_data_hook(QVS_PD_STATS_SET, port, copy.buf, &n) == 0 ? VMK_OK : QVS_BAD_PARAM;
}

VMK_ReturnStatus qvs_dvs_port_status_set(void *, vmk_SwitchPortID port, const char *key, const void *value,
                                         uint32_t len, uint32_t flags)
{
    // The exact length also guarantees the 8 bytes read just below. The status word is only
    // logged; nothing is stored or sent to the data path.
    if (!value || !key || len != QVS_PORT_STATUS_LEN)
        return QVS_BAD_PARAM;
    uint64_t status;
    memcpy(&status, value, 8);
    QKDVSPROP_DBG("%s(portId %d, name %s, len %d, flags 0x%x status 0x%lx)", "qvs_dvs_port_status_set", (int)port,
                  key, (int)len, flags, (unsigned long)status);
    return VMK_OK;
}

// Accepts and logs the value without passing it on, while poll and get for the same key ask the
// data path.
VMK_ReturnStatus qvs_dvs_port_vlan_set(void *, vmk_SwitchPortID port, const char *key, const void *value,
                                       uint32_t len, uint32_t flags)
{
    if (!value || !key)
        return QVS_BAD_PARAM;
    qvs_log_get_set("qvs_dvs_port_vlan_set", port, key, len, flags);
    return VMK_OK;
}

VMK_ReturnStatus qvs_dvs_port_connectid_set(void *, vmk_SwitchPortID port, const char *key, const void *value,
                                            uint32_t len, uint32_t flags)
{
    if (!value || !key)
        return QVS_BAD_PARAM;
    qvs_log_get_set("qvs_dvs_port_connectid_set", port, key, len, flags);
    return VMK_OK;
}

VMK_ReturnStatus qvs_dvs_port_show_set(void *, vmk_SwitchPortID port, const char *key, const void *value,
                                       uint32_t len, uint32_t flags)
{
    // Key and value are logged as pointers, since either of them may be null here and %s could not
    // print it.
    if (!value || !key) {
        QKDVSPROP_ERR("PLFMESX_INV_PARAMS %s Bad arg(portId %d, name %p data %p)", "qvs_dvs_port_show_set",
                      (int)port, (const void *)key, value);
        return QVS_BAD_PARAM;
    }
    qvs_log_get_set("qvs_dvs_port_show_set", port, key, len, flags);
    return VMK_OK;
}

VMK_ReturnStatus qvs_dvs_port_pgname_set(void *, vmk_SwitchPortID port, const char *key, const void *value,
                                         uint32_t len, uint32_t flags)
{
    const char *fn = "qvs_dvs_port_pgname_set";
    if (!value || !key)
        return QVS_BAD_PARAM;
    QKDVSPROP_DBG("%s: portId %d, name %s, len %d, flags 0x%x", fn, (int)port, key, (int)len, flags);
    const char *text = static_cast<const char *>(value);
    // Clamped because the check takes a signed length: 3000000000 becomes 2147483647 rather than a
    // negative number.
    int32_t n = len > INT32_MAX ? INT32_MAX : (int32_t)len;
    // The text is printed with %s only in the branch where a terminator was found within the
    // value.
    if (qvs_check_string("pgName", text, n) != 0)
        QKDVSPROP_DBG("%s: Bad port group name", fn);
    else
        QKDVSPROP_DBG("%s: Port group ID %s", fn, text);
    QKDVSPROP_DBG("%s: port OK", fn);
    QKDVSPROP_DBG("%s: dvsPortHdl OK", fn);
    QKDVSPROP_DBG("%s: pg not null", fn);
    // The second check stays within the value.
    if (qvs_check_string("port group name", text, n < 81 ? n : 81) != 0)
        QKDVSPROP_DBG("%s: Bad port group name", fn);

    // The port is held from here over the type query and the hook call. The result is kept because
    // the port may be unlocked only if this call returned nonzero.
    int found = qvs_lock_port(port, QVS_PSHDL_MUTABLE);
    qvs_portstate_t rec;
    // Zeroing the whole record also supplies the terminator behind the name copied in below.
    memset(&rec, 0, sizeof(rec));
    rec.port_id = port;
    uint32_t type = 0;
    qvs_get_port_type(port, &type);
    rec.type = type;
    // Stops at the terminator, at the end of the value or at 79 characters, whichever comes first,
    // so a value with no terminator is not read past its end. A name of 100 characters is cut to
    // 79.
    size_t copy = strnlen(text, len < 79 ? len : 79);
    memcpy(rec.pg_name, text, copy);
    // The copy fills at most bytes 0 to 78 and byte 79 is still zero, so this closes the end of
    // the field; pg_name must hold at least 81 bytes.
    rec.pg_name[80] = 0;
    VMK_ReturnStatus result = VMK_OK;
    if (qvs_call_port_state_hook(QVS_PORT_EVENT_PGNAME, &rec) != 0) {
        QKDVSPROP_ERR("PLFMESX_INTERNAL_ERR %s: Could not set pgname for port id %d to (%s)", fn, (int)port,
                      rec.pg_name);
        // The failure is noted rather than returned at once, so that the port is still unlocked
        // below.
        result = TRQ_FAILURE;
    }
    if (found)
        qvs_unlock_port(port);
    return result;
}

}  // namespace

// The initialisers are positional, in the order set, get, poll. The extern declarations in
// trq_prop.h give these const tables external linkage; without them each would be private to this
// unit.
const vmk_VDSPortPropOps qvs_port_show_ops = {qvs_dvs_port_show_set, qvs_dvs_port_get_noop, qvs_dvs_port_poll_none};
const vmk_VDSPortPropOps qvs_port_status_ops = {qvs_dvs_port_status_set, qvs_dvs_port_status_get,
                                                qvs_dvs_port_status_poll};
const vmk_VDSPortPropOps qvs_port_vlan_ops = {qvs_dvs_port_vlan_set, qvs_dvs_port_vlan_get, qvs_dvs_port_vlan_poll};
const vmk_VDSPortPropOps qvs_port_statistics_ops = {qvs_dvs_port_statistics_set, qvs_dvs_port_statistics_get,
                                                    qvs_dvs_port_statistics_poll};
const vmk_VDSPortPropOps qvs_port_connectid_ops = {qvs_dvs_port_connectid_set, qvs_dvs_port_connectid_get,
                                                   qvs_dvs_port_connectid_poll};
// The name can only be written: its set goes to the port-state hook, not the port-data hook, and
// its get and poll offer nothing.
const vmk_VDSPortPropOps qvs_port_pgname_ops = {qvs_dvs_port_pgname_set, qvs_dvs_port_get_noop,
                                                qvs_dvs_port_poll_none};
const vmk_VDSPortPropOps qvs_port_ifindex_ops = {qvs_dvs_port_ifindex_set, qvs_dvs_port_ifindex_get,
                                                 qvs_dvs_port_ifindex_poll};
// One table serves both configuration keys, which is why its three handlers compare the key with
// the kind of port first.
const vmk_VDSPortPropOps qvs_port_config_ops = {qvs_dvs_port_config_set, qvs_dvs_port_config_get,
                                                qvs_dvs_port_config_poll};
const vmk_VDSPortPropOps qvs_port_state_ops = {qvs_dvs_port_state_set, qvs_dvs_port_state_get,
                                               qvs_dvs_port_state_poll};
const vmk_VDSPortPropOps qvs_port_dfw_ops = {qvs_dvs_port_dfw_set, qvs_dvs_port_dfw_get, qvs_dvs_port_dfw_poll};

}  // namespace trq
