// A stand-in names the provider it stands for: DPA_SEAM_ABSENT("the ACL
// agent") in its file puts the name into the section "dpa_seams" of
// hswdpa, and the start logs every name found there once
// (dpa_module_check_joins).
#pragma once

#define DPA_SEAM_CAT2(a, b) a##b
#define DPA_SEAM_CAT(a, b) DPA_SEAM_CAT2(a, b)
#define DPA_SEAM_ABSENT(name)                                                                          \
    [[gnu::used, gnu::section("dpa_seams")]] static const char *const DPA_SEAM_CAT(dpa_seam_name_, \
                                                                                    __COUNTER__) = name
