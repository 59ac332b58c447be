// The leaf-mode tables the frame path reads: the VTEP table, the uplink
// pinning slots and their counters, the OpFlex uplink's MAC, the
// infrastructure flood group; and the VTEP table's read-write lock.
#include "leaf/qk_leaf.h"
#include "platform/qk_rwlock.h"

qk_qwpa_vtep_info qk_qwpa_vxlan_vtep_info[QK_VTEP_ENTRIES];
qk_qwpa_vmk_macpin qk_qwpa_vmk_macpin_info[QK_MACPIN_SLOTS];
qk_qwpa_vtep_mp_info qk_qwpa_vtep_mp;
uint8_t vovad_igmp_mac[6];
uint32_t qk_vvtep_dump_enabled;
vovad_ns_gipo_t vovad_ns_gipo;

namespace {

constexpr uint32_t QK_LOCK_RANK_VTEP = 2;

qk_rwlock_t qk_qwpa_vxlan_vtep_info_lock;

}  // namespace

void qk_vtep_table_init(void)
{
    if (!qk_qwpa_vxlan_vtep_info_lock.created)
        qk_rwlock_init(&qk_qwpa_vxlan_vtep_info_lock, QK_LOCK_RANK_VTEP);
}

void qk_vtep_table_exit(void)
{
    if (qk_qwpa_vxlan_vtep_info_lock.created)
        qk_rwlock_destroy(&qk_qwpa_vxlan_vtep_info_lock);
}

void qk_vtep_read_lock(void)
{
    qk_read_lock(&qk_qwpa_vxlan_vtep_info_lock);
}

void qk_vtep_read_unlock(void)
{
    qk_read_unlock(&qk_qwpa_vxlan_vtep_info_lock);
}

int qk_vtep_row(uint32_t index, qk_qwpa_vtep_info *out)
{
    if (index >= QK_VTEP_ENTRIES || !out)
        return -1;
    qk_vtep_read_lock();
    *out = qk_qwpa_vxlan_vtep_info[index];
    qk_vtep_read_unlock();
    return 0;
}

bool qk_vtep_table_ready(void)
{
    return qk_qwpa_vxlan_vtep_info_lock.created != 0;
}

void qk_vtep_write_lock(void)
{
    qk_write_lock(&qk_qwpa_vxlan_vtep_info_lock);
}

void qk_vtep_write_unlock(void)
{
    qk_write_unlock(&qk_qwpa_vxlan_vtep_info_lock);
}
