// Registers a logging callback for every control function of a controller mapping, so a
// test sees which functions a message, a key or a program reaches, and with what value.
#pragma once

#include <string>
#include <vector>

#include "midicfg.h"

namespace velmora_test {

struct ControlCall {
    int function;     // index in the function table
    std::string name; // its name
    int value;
};

class ControlRecorder {
public:
    std::vector<ControlCall> calls;

    // Same order as at engine creation: after the default map, before the note tables.
    void registerEveryFunction(struct midicfg *m)
    {
        for (int f = 0; f < MIDICFG_FUNCTION_COUNT; ++f) {
            contexts_[f] = {this, f};
            registerControlFunction(m, controlFunctionName(f), record, &contexts_[f]);
        }
    }

    // The user data registered for function f, for tests that register one by hand.
    void *userData(int f)
    {
        contexts_[f] = {this, f};
        return &contexts_[f];
    }

    static void record(void *user_data, unsigned char value)
    {
        auto *context = static_cast<Context *>(user_data);
        context->recorder->calls.push_back({context->function, controlFunctionName(context->function), value});
    }

private:
    struct Context {
        ControlRecorder *recorder;
        int function;
    } contexts_[MIDICFG_FUNCTION_COUNT];
};

} // namespace velmora_test
