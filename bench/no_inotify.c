// Loaded before the C library (LD_PRELOAD) to make a system without file events: theme dev then
// falls back to looking at the folder every interval, as it does on a network share.
#include <errno.h>

int inotify_init1(int flags) {
    (void)flags;
    errno = ENOSYS;
    return -1;
}

int inotify_init(void) {
    errno = ENOSYS;
    return -1;
}
