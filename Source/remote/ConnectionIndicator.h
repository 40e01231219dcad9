// The console's lamp for the phone remote: green while a phone is paired, red otherwise; its
// tooltip says with whom, and a click opens the pairing dialog.
#pragma once

#include "i18n/Texts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velmora
{
class ConnectionIndicator : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int size = 20;

    ConnectionIndicator();

    // Message thread. The info text is kept when the new one is empty.
    void setConnected(bool isConnected, const juce::String& newInfo);
    bool isConnected() const { return connected; }
    const juce::String& getInfo() const { return info; }

    std::function<void()> onClick;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

private:
    bool connected = false;
    juce::String info;
    Texts::Follower languageFollower { [this] { setConnected(connected, {}); } };
    // Shows the text (with whom, or what a click does) while the mouse is over the lamp; only
    // then, since a tooltip window polls the mouse as long as it exists.
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
};
} // namespace velmora
