// The platform notification handlers of both modes (their registrations).
#pragma once

int qk_dpa_allplatform_init(void);
int qk_dpa_allplatform_exit(void);
int qk_dpa_qwpa_allplatform_init(void);
int qk_dpa_qwpa_allplatform_exit(void);
