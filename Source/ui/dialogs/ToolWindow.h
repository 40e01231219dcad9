// A console tool window: a document window with a close button around one component, in the
// console's look. Closing (button or escape) asks its owner through onCloseRequested, which
// closes it through its window slot; the window never deletes itself.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "ConsoleLookAndFeel.h"

class ToolWindow : public juce::DocumentWindow
{
public:
    ToolWindow(const juce::String& title, juce::Colour background, std::unique_ptr<juce::Component> content)
        : juce::DocumentWindow(title, background, juce::DocumentWindow::closeButton)
    {
        setLookAndFeel(&look);
        setUsingNativeTitleBar(true);
        const int w = content->getWidth(), h = content->getHeight();
        setContentOwned(content.release(), true);
        setResizable(false, false);
        centreWithSize(w, h);
    }

    ~ToolWindow() override
    {
        clearContentComponent();
        setLookAndFeel(nullptr);
    }

    std::function<void()> onCloseRequested;

    void closeButtonPressed() override
    {
        if (onCloseRequested)
            onCloseRequested();
        else
            setVisible(false);
    }

    bool keyPressed(const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::escapeKey)
        {
            closeButtonPressed();
            return true;
        }
        return juce::DocumentWindow::keyPressed(key);
    }

    template <typename Content>
    Content* getContent() const
    {
        return dynamic_cast<Content*>(getContentComponent());
    }

private:
    ConsoleLookAndFeel look;
};
