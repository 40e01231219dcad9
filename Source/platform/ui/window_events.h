// Events of the windowing system that have arrived but wait unseen.
#pragma once

namespace WindowEvents
{
// Hands any such event to the windows now; called from a timer on the message thread.
void handleWaiting();
} // namespace WindowEvents
