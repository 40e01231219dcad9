// One dialog window of the console: reused while it is open and visible (brought to front),
// replaced otherwise, and closed through this slot (never deleted from inside the window's own
// callbacks): close() hides the window at once and deletes it once the current callback is over.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class WindowSlot
{
public:
    WindowSlot() = default;
    ~WindowSlot() { *alive = false; }

    // Brings the open window to front, or makes one with the factory (which receives the
    // function that closes it) and shows it. Message thread.
    juce::Component& show(const std::function<std::unique_ptr<juce::Component>(std::function<void()> close)>& make)
    {
        if (window != nullptr && window->isVisible())
        {
            window->toFront(true);
            return *window;
        }
        window = make(closer());
        window->setVisible(true);
        window->toFront(true);
        return *window;
    }

    // Hides the window now; deletes it after the calling callback has returned.
    void close()
    {
        if (window == nullptr)
            return;
        window->setVisible(false);
        juce::MessageManager::callAsync([flag = alive, this, shown = juce::Component::SafePointer<juce::Component>(window.get())] {
            if (*flag && shown != nullptr && window.get() == shown.getComponent())
                window.reset();
        });
    }

    // Deletes the window now: for its owner's destruction, never from the window's callbacks.
    void reset() { window.reset(); }

    juce::Component* get() const { return window.get(); }
    bool isOpen() const { return window != nullptr && window->isVisible(); }

private:
    std::function<void()> closer()
    {
        return [flag = alive, this] {
            if (*flag)
                close();
        };
    }

    std::unique_ptr<juce::Component> window;
    // Cleared by the destructor, so a close posted earlier finds the slot gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};
