// A logout or `kill` asks the program to quit (SIGTERM, SIGINT): the handler only notes it, and
// the application's timer quits the ordinary way.
#pragma once

namespace QuitSignal
{
// Installs the handlers once; any thread.
void install();
// True once after a signal arrived (reading clears it).
bool take();
} // namespace QuitSignal
