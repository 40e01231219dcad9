// Linked into the test programs built with AddressSanitizer. The sound libraries PortAudio
// probes load plugin modules (ALSA's, and the client libraries those bring in) and unload them
// before the program ends; what the modules still held then looks leaked, from frames
// LeakSanitizer cannot name, so no suppression can match it. Kept loaded to the end, that
// memory stays reachable from the modules' own data, and whatever they really lose carries
// their library's name, which lsan.supp suppresses. A leak in our own code still fails.
extern "C" int dlclose(void*) { return 0; }
