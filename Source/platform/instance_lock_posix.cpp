#include "instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace InstanceLock
{
Outcome acquire(const char* path)
{
    // Kept open to the end: closing it would give the lock back.
    static int held = -1;
    if (held >= 0)
        return Outcome::held;
    // Close-on-exec: a program Velmora starts must not keep the lock after Velmora ends.
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Outcome::unavailable;
    // flock belongs to this open file, so no other opening of the file in the process undoes it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? Outcome::heldElsewhere : Outcome::unavailable;
    }
    held = fd;
    return Outcome::held;
}
} // namespace InstanceLock
