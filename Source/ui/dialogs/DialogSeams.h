// What the console's tool dialogs ask of the user, as replaceable functions with real
// defaults: messages, file choices and questions. Tests answer them.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "keyboards/UserMessages.h"

struct DialogSeams
{
    struct FileRequest
    {
        juce::String title;
        juce::File start;
        juce::String pattern;
        bool saving = false;
    };

    ShowMessageFunction showMessage = defaultShowMessage();
    // Calls back with the chosen file, or File() when cancelled.
    std::function<void(const FileRequest&, std::function<void(juce::File)>)> chooseFile;
    // A question with two buttons; calls back with true for the first.
    std::function<void(const juce::String& title, const juce::String& text, const juce::String& yes,
                       const juce::String& no, std::function<void(bool)>)>
        ask;

    DialogSeams()
    {
        auto chooser = std::make_shared<std::unique_ptr<juce::FileChooser>>();
        chooseFile = [chooser](const FileRequest& request, std::function<void(juce::File)> done) {
            *chooser = std::make_unique<juce::FileChooser>(request.title, request.start, request.pattern);
            // The overwrite question comes later, once the extension is settled.
            const int flags = (request.saving ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode)
                              | juce::FileBrowserComponent::canSelectFiles;
            (*chooser)->launchAsync(flags, [done](const juce::FileChooser& c) { done(c.getResult()); });
        };
        ask = [](const juce::String& title, const juce::String& text, const juce::String& yes, const juce::String& no,
                 std::function<void(bool)> done) {
            juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, title, text, yes, no, nullptr,
                                               juce::ModalCallbackFunction::create([done](int r) { done(r == 1); }));
        };
    }
};
