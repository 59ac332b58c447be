// The start of the agent library's managed-object runtime: the model's
// tables, the method elements, then the codecs of the classes the agent
// uses (each step needs the one before).
#include "opflex/qk_opflex_cb.h"

#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_model.h"

void opflexCbInit(void)
{
    opflex::mosInit();
    opflex::mesInit();
    opflex::installSerDeserCallbacks();
}
