// The data-path module under test: a module record "qssnet" on the kernel
// API stand-in, init_module and cleanup_module run as that module, with the
// doubles of trq, ctldev and the other data-path subsystems.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qs_dp_doubles.h"
#include "ctldev_double.h"
#include "trq_double.h"
#include "vmk/vmk.h"
#include "vmk/vmk_fault.h"

extern "C" int init_module(void);
extern "C" void cleanup_module(void);

// The doubles of ctldev and trq back to their first answers and records
// (trq's switch hooks and log registration kept: they follow the module's
// load).
void qs_doubles_reset();

// What a module still holds on the host (devices, heaps, logs, timers,
// registration, reboot handler), by kind; empty when nothing.
std::string qs_leftovers(vmk_ModuleID id);

class QssnetModule : public ::testing::Test {
protected:
    vmk_ModuleID id = VMK_INVALID_MODULE_ID;
    bool loaded = false;

    void SetUp() override;
    void TearDown() override;
    // init_module as the module: its result.
    int load();
    void unload();
};

// A fixture with the module loaded; the switch is not created.
class QssnetLoaded : public QssnetModule {
protected:
    void SetUp() override
    {
        QssnetModule::SetUp();
        ASSERT_EQ(load(), 0);
    }
};
