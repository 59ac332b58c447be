// Stand-in for the parts of the port table not built yet (service binding,
// packet-log word):
// delete each function as its part lands.
// Answers as the data path does without those parts: nothing kept, nothing
// found.
#include "porttable/qk_porttable.h"

#include <hsw/qk_dpa_indirect.h>
#include <hsw/qk_ltl.h>
#include "seams/qk_seam.h"

QK_SEAM_ABSENT("port service binding and packet-log word");

void qk_port_entry_clear_service_binding(uint32_t) {}

uint32_t qk_pktlog_dest_port_word(uint32_t)
{
    return 0;
}

