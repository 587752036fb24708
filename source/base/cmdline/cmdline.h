/*
 * cmdline.h - the command-line parser of the engine's tools.
 *
 * The parser is public: its records and the kiv_cmdline* functions are
 * declared, with their contracts and an example, in kivcmdline.h. The
 * sources of this folder share their helpers through cmdline_int.h.
 */
#ifndef KIV_BASE_CMDLINE_H
#define KIV_BASE_CMDLINE_H

#include "kivcmdline.h"

#endif /* KIV_BASE_CMDLINE_H */
