// Any payload of a controller data message through the element decoder:
// a policy or command-request element, or nothing; the element released.
#include <cstddef>
#include <cstdint>

#include "opflex/sdk/opflex_codec.h"
#include "opflex/sdk/opflex_model.h"
#include "opflex/sdk/logging.h"

using namespace opflex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        vlog_set_levels_all(VLL_OFF);
        mosInit();
        mesInit();
        installSerDeserCallbacks();
        return true;
    }();
    (void)ready;
    void *me = opflexDeserialize(data, (uint32_t)size);
    if (me) {
        callbackMe(me);
        destroyMe(me);
    }
    return 0;
}
