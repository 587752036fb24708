/* Must not compile with -Werror: a C caller drops a result code. */
#include "kivtypes.h"

KIV_NODISCARD KIV_RETCODE kiv_checkDropped(void);

void kiv_checkDropper(void);
void kiv_checkDropper(void) { kiv_checkDropped(); }
