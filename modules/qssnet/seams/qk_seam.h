// A seam names the subsystem it stands for: QK_SEAM_ABSENT("leaf-mode
// endpoint-group queries") in its file puts the name into the section
// "qk_seams" of the data path, and the load logs every name found there once.
#pragma once

#define QK_SEAM_CAT2(a, b) a##b
#define QK_SEAM_CAT(a, b) QK_SEAM_CAT2(a, b)
#define QK_SEAM_ABSENT(name)                                                                              \
    [[gnu::used, gnu::section("qk_seams")]] static const char *const QK_SEAM_CAT(qk_seam_name_, __COUNTER__) = \
        name
