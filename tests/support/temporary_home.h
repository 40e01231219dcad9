// An empty HOME for one test: JUCE finds the user's data folder through it, so files the
// code under test writes land in a folder that is removed afterwards.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace velmora_test {

class TemporaryHome {
public:
    explicit TemporaryHome(const char *prefix = "velmora_home")
        : previous_(std::getenv("HOME") != nullptr ? std::getenv("HOME") : ""),
          folder_(juce::File::createTempFile(prefix))
    {
        folder_.createDirectory();
        setenv("HOME", folder_.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        setenv("HOME", previous_.toRawUTF8(), 1);
        folder_.deleteRecursively();
    }

    const juce::File &folder() const { return folder_; }

private:
    juce::String previous_;
    juce::File folder_;
};

} // namespace velmora_test
