// Process-wide switch for the application's console diagnostics on standard output.
#pragma once

namespace ConsoleOutputGate
{
void setEnabled(bool isEnabled);
bool isEnabled();
} // namespace ConsoleOutputGate
