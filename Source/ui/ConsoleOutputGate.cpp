/*
 * Keeps one atomic flag, false at start, that any thread may set or read.
 */
#include "ConsoleOutputGate.h"

#include <atomic>

namespace
{
std::atomic<bool> consoleOutputEnabled { false };
}

void ConsoleOutputGate::setEnabled(bool isEnabled)
{
    consoleOutputEnabled.store(isEnabled);
}

bool ConsoleOutputGate::isEnabled()
{
    return consoleOutputEnabled.load();
}
