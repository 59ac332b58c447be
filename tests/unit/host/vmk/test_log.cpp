#include <gtest/gtest.h>

#include "vmk_test_util.h"

namespace {

TEST(VmkLog, LevelGatesWritesNoLevelAlwaysWrites)
{
    vmk_LogProperties p{};
    p.name = vmk_test_name("testlog");
    p.defaultLevel = 0;
    vmk_LogComponent c;
    ASSERT_EQ(vmk_LogRegister(&p, &c), VMK_OK);
    vmk_LogComponent dup;
    EXPECT_EQ(vmk_LogRegister(&p, &dup), VMK_EXISTS);
    EXPECT_STREQ(vmk_LogGetName(c), "testlog");

    vmk_LogLevel(c, VMK_LOG_URGENCY_WARNING, 1, "testlog: hidden %d", 1);
    vmk_LogLevel(c, VMK_LOG_URGENCY_WARNING, 0, "testlog: shown %d", 0);
    ASSERT_EQ(vmk_LogSetCurrentLogLevel(c, 2), VMK_OK);
    uint64_t alerts = hsw_log_alerts();
    vmk_LogLevel(c, VMK_LOG_URGENCY_ALERT, 2, "testlog: shown %d", 2);
    EXPECT_EQ(hsw_log_alerts(), alerts + 1);
    vmk_LogNoLevel(1, "no level %s\n", "line");
    std::string log = vmk_test_hostlog();
    EXPECT_EQ(log.find("hidden"), std::string::npos);
    EXPECT_NE(log.find("testlog: shown 0\n"), std::string::npos);
    EXPECT_NE(log.find("testlog: shown 2\n"), std::string::npos);
    EXPECT_NE(log.find("no level line\n"), std::string::npos);
    EXPECT_EQ(vmk_LogUnregister(c), VMK_OK);
}

TEST(VmkString, CopiesAndFormatsAlwaysTerminate)
{
    char b[10];
    size_t n = 99;
    EXPECT_EQ(vmk_StringLCopy(b, "0123456789abc", sizeof b, &n), VMK_LIMIT_EXCEEDED);
    EXPECT_STREQ(b, "012345678");
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(vmk_StringFormat(b, sizeof b, &n, "hsw_%s", "qk_rwlock_init"), VMK_LIMIT_EXCEEDED);
    EXPECT_STREQ(b, "hsw_qk_rw");
    EXPECT_EQ(vmk_StringFormat(b, sizeof b, &n, "%d", 42), VMK_OK);
    EXPECT_EQ(n, 2u);
    uint32_t s = vmk_GetRandSeed();
    EXPECT_NE(vmk_Rand(s), 0u);
    EXPECT_NE(vmk_Rand(0), 0u);
}

TEST(VmkAtomic, WriteZeroExtendsAndIncrements)
{
    vmk_atomic64 a = 0;
    vmk_AtomicWrite64(&a, 0x80000000u);
    EXPECT_EQ(vmk_AtomicRead64(&a), 0x80000000ull);
    vmk_AtomicInc64(&a);
    vmk_AtomicDec64(&a);
    vmk_AtomicDec64(&a);
    EXPECT_EQ(vmk_AtomicRead64(&a), 0x7fffffffull);
}

}  // namespace
