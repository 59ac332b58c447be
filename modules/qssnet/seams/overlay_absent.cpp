// Stand-in for overlay/ until VXLAN, LISP and L3 are built: delete this file when it lands.
// Answers as the data path does without them, except that the VXLAN start
// already starts the segment worker threads it owns (workers/), with the
// thread count the VXLAN layer chooses, so that they run in the module.
#include "overlay/qk_overlay.h"
#include "platform/qk_platform_vmk.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "workers/qk_seg_worker.h"
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("VXLAN, LISP and L3");

static bool qk_vxlan_threads_started;

uint32_t qk_lisp_init(void)
{
    return 0;
}
void qk_lisp_exit(void) {}

// The largest of 2, 3, 5, 7, 11, 13, 17 not above the CPU count (one CPU: 1).
static int32_t qk_vxlan_thread_count(uint32_t cpus)
{
    static const uint32_t counts[] = {17, 13, 11, 7, 5, 3, 2};
    for (uint32_t n : counts)
        if (cpus >= n)
            return (int32_t)n;
    return 1;
}

uint32_t qk_vxlan_thread_init(void)
{
    int32_t n = qk_vxlan_thread_count(qk_platform_cpus());
    if (n < 2) {
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x80, "VXLAN_INTERNAL_MSG %s: Not enough cores for queueing %d\n",
               "qk_vxlan_thread_init", 0);
        return 0;
    }
    if (qk_platform_dp_thread_init(n) != 0) {
        QK_LOG(qk_debug_print_qk_vxlan_threads, 0x80, "VXLAN_INTERNAL_ERR %s: Thread creation failed.\n",
               "qk_vxlan_thread_init");
        return -1;
    }
    qk_vxlan_threads_started = true;
    return 0;
}

void qk_vxlan_thread_exit(void)
{
    if (!qk_vxlan_threads_started)
        return;
    qk_platform_dp_thread_exit();
    qk_vxlan_threads_started = false;
}

uint32_t qk_lispdb_init(void)
{
    return 0;
}
void qk_lispdb_exit(void) {}
uint32_t qk_l3_init(void)
{
    return 0;
}
void qk_l3_exit(void) {}
uint32_t qk_hsw_filter_init(void)
{
    return 0;
}
void qk_hsw_filter_exit(void) {}
void qk_l2lisp_detach_notify(uint32_t) {}
void vxlan_thread_rehash(void) {}

uint32_t qk_vxlan_first_pass(qk_packet_context *)
{
    return 0;
}
void qk_l3_enable_stage(qk_packet_context *) {}
void qk_lisp_enable_stages(qk_packet_context *) {}
uint32_t qk_lisp_get_enable(void)
{
    return 0;
}
// No segment encapsulation: the destination is looked up as for any frame.
uint32_t qk_vnsegment_encap_prep(qk_packet_context *, uint32_t *skip_lookup)
{
    if (skip_lookup)
        *skip_lookup = 0;
    return 2;
}
// No segment workers for leaf-mode VXLAN: frames are decapsulated in place.
uint32_t vovad_sw_rss(qk_packet_context *, uint16_t, uint32_t)
{
    return 0;
}
// Large TCP frames leave unsegmented.
void qk_vxlan_tso(qk_packet_context *, void *, void *) {}
void qk_vovad_l2lisp_set_mcast_xface(uint32_t, uint32_t) {}
void vxlan_late_tso(qk_packet_context *) {}
uint32_t qk_vxlan_get_thread(qk_packet_context *)
{
    return 0;
}

// No capture filter is installed: every frame matches.
int32_t prefix_evaluation(uint32_t, qk_packet_context *)
{
    return 1;
}
void qk_clear_all_filters(void) {}
