// The one seam through which keyboards and preset actions talk to the user: a message box
// (information or warning), replaceable in tests.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "i18n/Texts.h"

using ShowMessageFunction =
    std::function<void(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text)>;

// Asynchronous box with one "OK" button.
inline ShowMessageFunction defaultShowMessage()
{
    return [](juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text) {
        juce::AlertWindow::showMessageBoxAsync(icon, title, text, Texts::get("messages", "okButton"));
    };
}
