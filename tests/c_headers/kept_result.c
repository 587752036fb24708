/* Must compile with -Werror: the same caller keeps the result. */
#include "kivtypes.h"

KIV_NODISCARD KIV_RETCODE kiv_checkDropped(void);

int kiv_checkKeeper(void);
int kiv_checkKeeper(void) {
    const KIV_RETCODE rc = kiv_checkDropped();
    return rc == sOKAY;
}
