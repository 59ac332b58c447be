// The glue's own start on a framework whose controller is refused: the
// data path answers the card's UUID and the parameters (the VMM domain
// "prod" from "dvs1[prod]"), the library TLS stream's CA file exists, the
// agent heap and the configuration bitsets are made.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "agents/qwpa/glue/qk_opflexm.h"
#include "agents/qwpa/qk_qwpa_agent.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/switch_mode.h"
#include "dpa_doubles.h"
#include "opflex/framework/ofcore/of_framework.h"
#include "opflex/sdk/stream_ssl.h"
#include "opflexm_env.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "uw/host_root.h"

namespace ofm {

inline dpadbl::bytes params(const char *dvs, const char *ip = "127.0.0.1", const char *port = "1")
{
    dpadbl::bytes p(QK_QWPA_PARAMS_SIZE, 0);
    memcpy(p.data(), ip, strlen(ip));
    memcpy(p.data() + 64, port, strlen(port));
    memcpy(p.data() + 96, dvs, strlen(dvs));
    p[QK_QWPA_PARAMS_MODE_OFFSET] = 2;
    return p;
}

}  // namespace ofm

using dpadbl::bytes;
using dpadbl::dp;

class OfmGlue : public FwTest {
protected:
    qk_heap_t *heap = nullptr;
    bool refuse_connection = true;  // the glue's read of the parameters fails
    int params_reads = 0;
    bool ran_exit = false;

    static void SetUpTestSuite()
    {
        // The CA file the glue hands the framework (the library's TLS CA).
        std::string ca = hsw_host_path(opflex::SSL_SOD_CA);
        hsw_host_mkdirs(opflex::SSL_SOD_CA);
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + ca + ".key -out " + ca +
                          " -days 2 -subj /CN=ofm-ca >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void SetUp() override
    {
        FwTest::SetUp();
        ASSERT_EQ(qk_int32_list_init(), 0);
        ASSERT_EQ(qk_char_list_init(), 0);
        ofm::log_start();
        dp().out_any[QK_OP_CARD_QWPA_PARAMS_ACCESS] = ofm::params("dvs1[prod]");
        std::string uuid = "4c4c4544-0042-3510-8052-b4c04f565331";
        dp().out_any[49] = bytes(uuid.begin(), uuid.end());
        dp().answer = [this](const dpadbl::call &c, void *, uint32_t, void *, uint32_t, uint32_t *status) {
            if (c.opcode != QK_OP_CARD_QWPA_PARAMS_ACCESS || ++params_reads == 1 || !refuse_connection)
                return false;
            *status = 1;
            return true;
        };
        heap = qk_heap_create("opflex_agent", 8388608, 67108864);
        ASSERT_NE(heap, nullptr);
        qk_opflex_agent_heap_set(heap);
        ASSERT_EQ(qk_opflex_init(heap), 0);
        ASSERT_EQ(qk_qwpa_cfg_bm_init(), 0);
    }
    void TearDown() override
    {
        if (!ran_exit)
            qk_opflexm_exit();
        qk_opflex_exit();
        qk_qwpa_cfg_bm_exit();
        qk_opflex_agent_heap_set(nullptr);
        qk_heap_destroy(heap, 1);
        ofm::log_stop();
        dp().answer = nullptr;
        qk_char_list_exit();
        qk_int32_list_exit();
        FwTest::TearDown();
    }
    int stop()
    {
        ran_exit = true;
        return qk_opflexm_exit();
    }
    opflex::ofcore::OFFramework &framework()
    {
        return *reinterpret_cast<opflex::ofcore::OFFramework *>(qk_opflexm_framework());
    }
    // Handles queued events until pred holds (the store notifies on its own
    // thread).
    bool drain_until(const std::function<bool()> &pred)
    {
        for (int i = 0; i < 2000; ++i) {
            EXPECT_EQ(qk_opflexm_process_events(), 0);
            if (pred())
                return true;
            usleep(5000);
        }
        return false;
    }
    static size_t ops(uint16_t op) { return dpadbl::calls_of(op).size(); }
};

