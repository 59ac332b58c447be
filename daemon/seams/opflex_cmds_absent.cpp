// The OpFlex agent's commands until they are built: each command says so.
#include "core/dpa_cmd_handlers.h"
#include "seams/cmd_absent.h"
#include "seams/dpa_seam.h"

DPA_SEAM_ABSENT("OpFlex commands");

QSSDPA_CMD_ABSENT(qk_useg_dump_cmd, "The OpFlex agent's commands")

#include "opflex/qk_qwpa_agent.h"

namespace {
constexpr const char *QWPA_ABSENT = "The OpFlex policy agent";
}

void qk_qwpa_ruleset_verify(uint32_t) { QSSDPA_ABSENT_SAY(QWPA_ABSENT); }
void qk_qwpa_useg_dump(int, uint32_t) { QSSDPA_ABSENT_SAY(QWPA_ABSENT); }
