// One running Velmora per user: a lock on a file in the user's own folder, held for the life of
// the process and given back by the system when the process ends, however it ends.
#pragma once

namespace InstanceLock
{
enum class Outcome
{
    held,          // this process holds it (now or from an earlier call)
    heldElsewhere, // another process holds it
    unavailable    // the file cannot be opened or locked: nobody can hold it
};

// Takes the lock on the file at path (made when missing; its folder must exist). Message
// thread, once at start-up.
Outcome acquire(const char* path);
} // namespace InstanceLock
